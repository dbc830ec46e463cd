// A new customer activates their account: the activation link of the e-mail the real SMTP server
// took, a password chosen (a mismatch shown first), the success page, and the first sign-in at the
// customer sign-in page.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {clientAddress, keepOnFailure, openPage, screenshot} from './support/browser.js';
import {pathOf, signIn, submitSignIn} from './support/sign_in.js';
import {startSite} from './support/site.js';

const root = {email: 'root.admin@example.com', password: 'Root-pass1', role: 'SA', first: 'Rosa'};
const ada = {firstname: 'Ada', lastname: 'Lovelace', email: 'ada@example.com', role: 'User',
  password: 'Initial1!'};

// The draft account and its activation e-mail, as the add form makes them: posted by a signed-in
// super administrator's page to the add action.
async function addDraftAccount(site, account) {
  const {context, page} = await openPage(site.browser, {extraHTTPHeaders: clientAddress(71)});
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

test('a customer activates their account from the e-mail', {timeout: 300_000}, async () => {
  const site = await startSite({name: 'activate-account', accounts: [root]});
  const {context, page, problems} =
      await openPage(site.browser, {extraHTTPHeaders: clientAddress(72)});
  try {
    await addDraftAccount(site, ada);
    await keepOnFailure(page, 'activate-account', async () => {
      const [activation] = await site.mail.messages();
      assert.deepEqual(activation.rcptTo, [ada.email]);
      const link = /http:\/\/localhost(\/account\/verify\?id=[\w-]+&(?:amp;)?e=[\w-]+)/
          .exec(activation.body);
      assert.ok(link, activation.body);
      await page.goto(site.server.url(link[1].replace('&amp;', '&')));
      assert.equal(await page.title(), 'Reset Password · Tovarel');
      assert.equal(
          await page.getByRole('heading', {level: 1}).textContent(), 'Activate your account');

      // The two entries differ: the form says so beside the confirmation and stays.
      await page.getByLabel('New password').fill('My own pass 1');
      await page.getByLabel('Confirm password').fill('My own pass 2');
      await page.getByRole('button', {name: 'Activate account'}).click();
      const mismatch = page.getByRole('alert');
      await mismatch.waitFor();
      assert.equal(await mismatch.textContent(), 'Password and confirm password do not match');
      assert.equal(pathOf(page), '/account/verify');
      await screenshot(page, 'activate-account-mismatch');

      await page.getByLabel('Confirm password').fill('My own pass 1');
      assert.ok(await mismatch.isHidden(), 'the message goes once the two agree');
      await page.getByRole('button', {name: 'Activate account'}).click();
      await page.waitForURL(site.server.url('/account/reset-success'));
      await screenshot(page, 'activate-account-done');
      const confirmation = (await site.mail.messages())[1];
      assert.deepEqual(confirmation?.rcptTo, [ada.email]);

      await page.getByRole('link', {name: 'Sign in'}).click();
      await page.waitForURL(site.server.url('/auth/login'));
      await submitSignIn(page, {email: ada.email, password: 'My own pass 1'});
      await page.waitForURL(site.server.url('/customer/home'));
      await page.waitForLoadState('networkidle');
      assert.deepEqual(problems, []);
    });
  } finally {
    await context.close();
    await site.stop();
  }
});
