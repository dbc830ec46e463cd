// The first super administrator, made with `tovarel create-user`, adds a customer: signs in at the
// staff sign-in page, lands on the user list, meets the refusals beside their fields on the add
// form, adds the account and finds it in the list as a draft.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {clientAddress, keepOnFailure, openPage, screenshot} from './support/browser.js';
import {pathOf, signIn} from './support/sign_in.js';
import {startSite} from './support/site.js';

const root = {email: 'root.admin@example.com', password: 'Root-pass1!', role: 'SA', first: 'Rosa',
  last: 'Root'};

// The add form reads the 400 answers of its refusals; the browser reports them on the console too.
const unexpected = (problems) => problems.filter(
    (text) => !/add-user answered 400|status of 400 \(Bad Request\)/.test(text));

test('a super administrator adds a customer with the add form', {timeout: 300_000}, async () => {
  const site = await startSite({name: 'add-customer', accounts: [root]});
  const {context, page, problems} =
      await openPage(site.browser, {extraHTTPHeaders: clientAddress(61)});
  try {
    await keepOnFailure(page, 'add-customer', async () => {
      await signIn(page, site.server, root, '/auth/admin-login');
      assert.equal(pathOf(page), '/admin/manage-user');
      await page.getByRole('link', {name: 'Add user'}).click();
      await page.waitForURL(site.server.url('/admin/add-user'));
      assert.equal(await page.title(), 'Add New User · Tovarel Staff');

      await page.getByLabel('First name').fill('Ada');
      await page.getByLabel('Last name').fill('Lovelace');
      await page.getByLabel('E-mail').fill(root.email);
      await page.getByLabel('Role').selectOption('User');
      await page.getByLabel('Initial password').fill('abcdefgh');
      await page.getByRole('button', {name: /Add user/}).click();
      const passwordError = page.locator('[data-error-for="Password"]');
      await passwordError.waitFor();
      assert.equal(
          await passwordError.textContent(), 'Password does not meet complexity requirements');
      assert.equal(
          await page.locator('[data-error-for="Email"]').textContent(),
          'Email is already registered');
      assert.ok(await page.locator('[data-error-for="Role"]').isHidden());
      // Failed fields are marked for screen readers, and the first of them has the focus.
      const email = page.getByLabel('E-mail');
      assert.equal(await email.getAttribute('aria-invalid'), 'true');
      assert.equal(await email.getAttribute('aria-describedby'), 'add-error-Email');
      assert.equal(await page.getByLabel('Role').getAttribute('aria-invalid'), null);
      assert.ok(await email.evaluate((input) => input === document.activeElement));
      await screenshot(page, 'add-customer-errors');

      await page.getByLabel('E-mail').fill('ada@example.com');
      await page.getByLabel('Initial password').fill('Initial1!');
      await page.getByRole('button', {name: /Add user/}).click();
      await page.locator('#user-add-message.alert-success').waitFor();
      assert.ok(await passwordError.isHidden());
      await screenshot(page, 'add-customer-added');
      assert.deepEqual((await site.mail.messages()).map((m) => m.rcptTo), [['ada@example.com']]);

      await page.getByRole('link', {name: 'Back to users'}).click();
      await page.waitForURL(site.server.url('/admin/manage-user'));
      const row = page.locator('#user-rows tr', {hasText: 'ada@example.com'});
      await row.waitFor();
      assert.deepEqual(
          (await row.locator('td').allTextContents()).slice(0, 4),
          ['Ada Lovelace', 'ada@example.com', 'User', 'Draft']);
      await screenshot(page, 'add-customer-list');
      assert.deepEqual(unexpected(problems), []);
    });
  } finally {
    await context.close();
    await site.stop();
  }
});
