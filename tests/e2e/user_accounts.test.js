// An account's road through the pages people use: a super administrator adds it with the add
// form, its owner opens the activation link of the e-mail the real SMTP server took, chooses a
// password and signs in; the administrator then edits it with the update form.
import assert from 'node:assert/strict';
import {writeFile} from 'node:fs/promises';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';

import {launchChromium, openPage, screenshot, screenshotDir} from './support/browser.js';
import {MailCatcher} from './support/mail_catcher.js';
import {TovarelServer} from './support/tovarel_server.js';

const root = {email: 'root.admin@example.com', password: 'Root-pass1', role: 'SA', first: 'Rosa',
  last: 'Root'};

async function signIn(page, server, loginPath, email, password) {
  await page.goto(server.url(loginPath));
  await page.getByLabel('Username').fill(email);
  await page.getByLabel('Password').fill(password);
  await page.getByRole('button', {name: 'Sign in'}).click();
}

// Problems other than the 400 answers that the add form reads and shows (the browser reports
// them on the console too).
const unexpected = (problems) => problems.filter(
    (text) => !/add-user answered 400|status of 400 \(Bad Request\)/.test(text));

describe('an account from the add form to its first sign-in', {timeout: 600_000}, () => {
  let server;
  let mail;
  let browser;

  before(async () => {
    mail = await MailCatcher.start();
    server = await TovarelServer.inTemporaryDirectory([
      'APP_DEBUG=true',
      'EMAIL_HOST=127.0.0.1',
      `EMAIL_PORT=${mail.port}`,
      'EMAIL_SENDER=no-reply@example.com',
      'EMAIL_ACTIVATE_SUBJECT=Activate your account',
      'EMAIL_COMFIRM_SUBJECT=Your password has been set',
    ]);
    await server.createUser(root);
    await server.start();
    browser = await launchChromium();
  });

  after(async () => {
    await browser?.close();
    if (server) {
      await writeFile(path.join(screenshotDir, 'server-accounts.log'), server.log).catch(() => {});
      await server.stop();
    }
    await mail?.stop();
  });

  test('added, activated, given a password, signed in, edited', async () => {
    const admin = await openPage(browser);
    const owner = await openPage(browser);
    try {
      const {page} = admin;
      await signIn(page, server, '/auth/admin-login', root.email, root.password);
      await page.waitForURL(server.url('/admin/manage-user'));
      await page.getByRole('link', {name: 'Add user'}).click();
      await page.waitForURL(server.url('/admin/add-user'));
      assert.equal(await page.title(), 'Add New User · Tovarel Staff');

      // Refusals appear beside their fields.
      await page.getByLabel('First name').fill('Ada');
      await page.getByLabel('Last name').fill('Lovelace');
      await page.getByLabel('E-mail').fill(root.email);
      await page.getByLabel('Role').fill('User');
      await page.getByLabel('Initial password').fill('abcdefgh');
      await page.getByRole('button', {name: /Add user/}).click();
      const passwordError = page.locator('[data-error-for="Password"]');
      await passwordError.waitFor();
      assert.equal(await passwordError.textContent(), 'Password does not meet complexity requirements');
      assert.equal(
          await page.locator('[data-error-for="Email"]').textContent(), 'Email is already registered');
      assert.ok(await page.locator('[data-error-for="Role"]').isHidden());
      await screenshot(page, 'add-user-errors');

      await page.getByLabel('E-mail').fill('ada@example.com');
      await page.getByLabel('Initial password').fill('Initial1!');
      await page.getByRole('button', {name: /Add user/}).click();
      await page.locator('#user-add-message.alert-success').waitFor();
      assert.ok(await passwordError.isHidden());
      assert.deepEqual(unexpected(admin.problems), []);

      // The owner follows the link of the e-mail and chooses a password.
      const [activation] = await mail.messages();
      assert.deepEqual(activation.rcptTo, ['ada@example.com']);
      const link = /http:\/\/localhost(\/account\/verify\?id=[\w-]+&(?:amp;)?e=[\w-]+)/.exec(activation.body);
      assert.ok(link, activation.body);
      await owner.page.goto(server.url(link[1].replace('&amp;', '&')));
      assert.equal(await owner.page.title(), 'Reset Password · Tovarel');
      await screenshot(owner.page, 'activation');
      await owner.page.getByLabel('New password').fill('My own pass 1');
      await owner.page.getByLabel('Confirm password').fill('My own pass 1');
      await owner.page.getByRole('button', {name: 'Activate account'}).click();
      await owner.page.waitForURL(server.url('/account/reset-success'));
      assert.equal((await mail.messages()).length, 2);

      await signIn(owner.page, server, '/auth/login', 'ada@example.com', 'My own pass 1');
      await owner.page.waitForURL(server.url('/customer/home'));
      assert.deepEqual(owner.problems, []);

      // The administrator edits the account; a taken address is refused on the form.
      await page.goto(server.url('/admin/manage-user'));
      await page.getByRole('link', {name: 'Edit Ada Lovelace'}).click();
      await page.waitForURL(/\/admin\/update-user\?id=/);
      await page.getByLabel('E-mail').fill(root.email);
      await page.getByRole('button', {name: 'Save changes'}).click();
      await page.getByText('Email is already in use').waitFor();
      await screenshot(page, 'update-user-errors');
      await page.getByLabel('E-mail').fill('ada@example.com');
      await page.getByLabel('First name').fill('Augusta Ada');
      await page.getByRole('button', {name: 'Save changes'}).click();
      await page.waitForURL(server.url('/admin/manage-user'));
      await page.getByRole('cell', {name: 'Augusta Ada Lovelace', exact: true}).waitFor();
      assert.deepEqual(unexpected(admin.problems), []);
    } finally {
      await admin.context.close();
      await owner.context.close();
    }
  });
});
