// A new customer activates their account: the activation link of the e-mail the real SMTP server
// took, a password chosen (one too weak and a mismatch shown first, each beside its field), the
// success page, and the first sign-in at the customer sign-in page; on a phone and a desktop.
import assert from 'node:assert/strict';
import {after, before, describe, test} from 'node:test';

import {clientAddress, keepOnFailure, openPage, screenshot} from './support/browser.js';
import {pathOf, signIn, submitSignIn} from './support/sign_in.js';
import {startSite} from './support/site.js';

const root = {email: 'root.admin@example.com', password: 'Root-pass1!', role: 'SA', first: 'Rosa'};

const windows = {
  phone:
      {viewport: {width: 390, height: 844}, isMobile: true, hasTouch: true, deviceScaleFactor: 2},
  desktop: {viewport: {width: 1280, height: 800}},
};

// The draft account and its activation e-mail, as the add form makes them: posted by a signed-in
// super administrator's page to the add action.
async function addDraftAccount(site, account, client) {
  const {context, page} = await openPage(site.browser, {extraHTTPHeaders: clientAddress(client)});
  try {
    await signIn(page, site.server, root, '/auth/admin-login');
    const reply = await page.evaluate(
        (payload) => Staff.postJson('/admin/add-user', payload,
            document.querySelector('[data-csrf-token]').dataset.csrfToken),
        account);
    assert.ok(reply.ok, reply.error);
  } finally {
    await context.close();
  }
}

// The password page answers a refused password with 400, which the browser also reports.
const unexpected = (problems) => problems.filter(
    (text) => !/submit-reset-password answered 400|status of 400 \(Bad Request\)/.test(text));

describe('activating an account', {timeout: 300_000}, () => {
  let site;
  before(async () => {
    site = await startSite({name: 'activate-account', accounts: [root]});
  });
  after(async () => site?.stop());

  let client = 70;
  for (const [size, options] of Object.entries(windows)) {
    test(`a customer activates their account from the e-mail (${size})`, async () => {
      const ada = {firstname: 'Ada', lastname: 'Lovelace', email: `ada.${size}@example.com`,
        role: 'User', password: 'Initial1!'};
      await addDraftAccount(site, ada, ++client);
      const {context, page, problems} =
          await openPage(site.browser, {...options, extraHTTPHeaders: clientAddress(++client)});
      try {
        await keepOnFailure(page, `activate-account-${size}`, async () => {
          const mails = async () =>
            (await site.mail.messages()).filter((m) => m.rcptTo.includes(ada.email));
          const [activation] = await mails();
          const link = /http:\/\/localhost(\/account\/verify\?id=[\w-]+&(?:amp;)?e=[\w-]+)/
              .exec(activation.body);
          assert.ok(link, activation.body);
          await page.goto(site.server.url(link[1].replace('&amp;', '&')));
          assert.equal(await page.title(), 'Reset Password · Tovarel');
          assert.equal(
              await page.getByRole('heading', {level: 1}).textContent(), 'Activate your account');

          // Too weak: the server says what the password lacks, beside it.
          const password = page.getByLabel('New password');
          await password.fill('abcdefgh');
          await page.getByLabel('Confirm password').fill('abcdefgh');
          await page.getByRole('button', {name: 'Activate account'}).click();
          const problem = page.locator('#password-problem');
          await problem.waitFor();
          assert.equal(await problem.textContent(),
              'Password needs an upper-case letter, a digit and one of ! @ # $ % ^ & *.');
          assert.equal(await password.getAttribute('aria-invalid'), 'true');
          assert.match(await password.getAttribute('aria-describedby'), /password-problem/);
          assert.ok(await password.evaluate((input) => input === document.activeElement));
          assert.equal(pathOf(page), '/account/verify');
          await screenshot(page, `activate-account-weak-${size}`);

          // The two entries differ: the form says so beside the confirmation and stays.
          await password.fill('My own pass 1!');
          await page.getByLabel('Confirm password').fill('My own pass 2!');
          await page.getByRole('button', {name: 'Activate account'}).click();
          const mismatch = page.locator('#password-mismatch');
          await mismatch.waitFor();
          assert.equal(await mismatch.textContent(), 'Password and confirm password do not match');
          assert.ok(await problem.isHidden());
          await screenshot(page, `activate-account-mismatch-${size}`);

          await page.getByLabel('Confirm password').fill('My own pass 1!');
          assert.ok(await mismatch.isHidden(), 'the message goes once the two agree');
          await page.getByRole('button', {name: 'Activate account'}).click();
          await page.waitForURL(site.server.url('/account/reset-success'));
          await screenshot(page, `activate-account-done-${size}`);
          assert.equal((await mails()).length, 2, 'the password-set e-mail');

          await page.getByRole('link', {name: 'Sign in'}).click();
          await page.waitForURL(site.server.url('/auth/login'));
          await submitSignIn(page, {email: ada.email, password: 'My own pass 1!'});
          await page.waitForURL(site.server.url('/customer/home'));
          await page.waitForLoadState('networkidle');
          assert.deepEqual(unexpected(problems), []);
        });
      } finally {
        await context.close();
      }
    });
  }
});
