// Everything one browser test needs, started afresh: a real SMTP server, the tovarel server in a
// throw-away directory with its own SQLite file and settings file, its first accounts made with
// `tovarel create-user`, and Chromium.
import {writeFile} from 'node:fs/promises';
import path from 'node:path';

import {launchChromium, screenshotDir} from './browser.js';
import {MailCatcher} from './mail_catcher.js';
import {TovarelServer} from './tovarel_server.js';

// name: the server's output is kept as `${name}-server.log` beside the screenshots.
// settings: more KEY=VALUE lines of the settings file. accounts: create-user options each, made in
// this order; crowd: many more accounts, copies of the first with its password (no bcrypt each).
// Resolves to {server, mail, browser, stop}.
export async function startSite({name, settings = [], accounts = [], crowd = []}) {
  const site = {};
  site.stop = async () => {
    await site.browser?.close();
    if (site.server) {
      await writeFile(path.join(screenshotDir, `${name}-server.log`), site.server.log)
          .catch(() => {});
      await site.server.stop();
    }
    await site.mail?.stop();
  };
  try {
    site.mail = await MailCatcher.start();
    site.server = await TovarelServer.inTemporaryDirectory([
      'APP_DEBUG=true',  // the add form's e-mail goes to the main relay, here the test's own
      'EMAIL_HOST=127.0.0.1',
      `EMAIL_PORT=${site.mail.port}`,
      'EMAIL_SENDER=no-reply@example.com',
      'EMAIL_ACTIVATE_SUBJECT=Activate your account',
      'EMAIL_COMFIRM_SUBJECT=Your password has been set',
      ...settings,
    ]);
    for (const account of accounts) await site.server.createUser(account);
    if (crowd.length) await site.server.copyAccount(accounts[0].email, crowd);
    await site.server.start();
    site.browser = await launchChromium();
  } catch (error) {
    await site.stop();
    throw error;
  }
  return site;
}
