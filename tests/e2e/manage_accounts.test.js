// A super administrator looks after the accounts: edits a customer (an address already in use is
// refused, then a good change is saved), reads the customer's login log, sends an account its
// activation e-mail and deletes an account.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {clientAddress, keepOnFailure, openPage, screenshot} from './support/browser.js';
import {pathOf, signIn} from './support/sign_in.js';
import {startSite} from './support/site.js';

const root = {email: 'root.admin@example.com', password: 'Root-pass1!', role: 'SA', first: 'Rosa',
  last: 'Root'};
const ada = {email: 'ada@example.com', password: 'Ada-pass1!', role: 'User', first: 'Ada',
  last: 'Lovelace'};
const dora = {email: 'dora@example.com', password: 'Dora-pass1!', role: 'User', first: 'Dora',
  last: 'Draft', status: 'Draft'};

test('a super administrator edits, reads, invites and deletes accounts', {timeout: 300_000},
    async () => {
      const site = await startSite({name: 'manage-accounts', accounts: [root, ada, dora]});
      const admin = await openPage(site.browser, {extraHTTPHeaders: clientAddress(81)});
      const customer = await openPage(site.browser, {extraHTTPHeaders: clientAddress(82)});
      const {page, problems} = admin;
      try {
        // Ada has signed in once, so her login log holds one entry.
        await signIn(customer.page, site.server, ada);
        assert.equal(pathOf(customer.page), '/customer/home');

        await keepOnFailure(page, 'manage-accounts', async () => {
          await signIn(page, site.server, root, '/auth/admin-login');
          await page.getByRole('link', {name: 'Edit Ada Lovelace'}).click();
          await page.waitForURL(/\/admin\/update-user\?id=/);
          // The roles the system knows, the account's own chosen.
          const role = page.getByLabel('Role');
          assert.deepEqual(await role.locator('option').evaluateAll((options) =>
            options.map((option) => option.value)), ['User', 'Admin', 'SA']);
          assert.equal(await role.inputValue(), 'User');

          // A refused save keeps every edit, with the message beside its field.
          await page.getByLabel('First name').fill('Augusta Ada');
          await role.selectOption('Admin');
          await page.getByLabel('E-mail').fill(root.email);
          await page.getByRole('button', {name: 'Save changes'}).click();
          const emailError = page.locator('[data-error-for="Email"]');
          await emailError.getByText('Email is already in use').waitFor();
          const email = page.getByLabel('E-mail');
          assert.equal(await email.inputValue(), root.email);
          assert.equal(await page.getByLabel('First name').inputValue(), 'Augusta Ada');
          assert.equal(await role.inputValue(), 'Admin');
          assert.equal(await email.getAttribute('aria-invalid'), 'true');
          assert.match(await email.getAttribute('aria-describedby'), /update-error-Email/);
          assert.ok(await email.evaluate((input) => input === document.activeElement),
              'the failed field has the focus');
          await screenshot(page, 'manage-accounts-refused');

          await email.fill('ada.lovelace@example.com');
          await role.selectOption('User');
          await page.getByRole('button', {name: 'Save changes'}).click();
          await page.waitForURL(site.server.url('/admin/manage-user'));
          await page.locator('#user-list-message')
              .getByText('Saved: the account of Augusta Ada Lovelace was updated.').waitFor();
          const adaRow = page.locator('#user-rows tr', {hasText: 'ada.lovelace@example.com'});
          await adaRow.waitFor();  // the list arrives after the page, from its own request
          assert.deepEqual(
              (await adaRow.locator('td').allTextContents()).slice(0, 4),
              ['Augusta Ada Lovelace', 'ada.lovelace@example.comSigns in as ada@example.com',
                'User', 'Active']);

          // The sign-in name stays, and the form says so where the e-mail is edited.
          await page.getByRole('link', {name: 'Edit Augusta Ada Lovelace'}).click();
          await page.waitForURL(/\/admin\/update-user\?id=/);
          assert.match(await page.locator('#update-email-hint').textContent(),
              /keeps signing in as ada@example\.com/);
          await screenshot(page, 'manage-accounts-update');
          await page.getByRole('link', {name: 'Back to users'}).click();
          await page.waitForURL(site.server.url('/admin/manage-user'));

          await page.getByRole('link', {name: 'Login log of Augusta Ada Lovelace'}).click();
          await page.waitForURL(/\/admin\/login-log-list\?id=/);
          const entry = page.locator('#login-log-rows tr');
          await entry.waitFor();
          assert.deepEqual((await entry.locator('td').allTextContents()).slice(1), [
            'User', 'Augusta Ada Lovelace', 'ada.lovelace@example.com', '198.51.100.82',
          ]);
          await screenshot(page, 'manage-accounts-login-log');

          await page.getByRole('link', {name: 'Users'}).click();
          await page.waitForURL(site.server.url('/admin/manage-user'));
          const message = page.locator('#user-list-message');
          await page.getByRole('button', {name: 'Send the activation e-mail to Dora Draft'}).click();
          await message.getByText(`An activation e-mail is on its way to ${dora.email}.`).waitFor();
          assert.deepEqual((await site.mail.messages()).map((m) => m.rcptTo), [[dora.email]]);

          // Deleting asks first, with Cancel in focus; one's own account gets a warning of its own.
          const dialog = page.locator('#user-delete-dialog');
          await page.getByRole('button', {name: 'Delete Rosa Root'}).click();
          await dialog.getByRole('heading', {name: 'Delete your own account?'}).waitFor();
          assert.ok(await dialog.getByText('This is your own account.').isVisible());
          assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Cancel');
          await screenshot(page, 'manage-accounts-delete-self');
          await page.keyboard.press('Enter');
          assert.equal(await dialog.isVisible(), false);

          await page.getByRole('button', {name: 'Delete Dora Draft'}).click();
          await dialog.getByRole('heading', {name: 'Delete this account?'}).waitFor();
          assert.equal(await dialog.getByText('This is your own account.').isVisible(), false);
          await dialog.getByRole('button', {name: 'Delete account'}).click();
          await message.getByText('The account of Dora Draft was deleted.').waitFor();
          await page.locator('#user-rows tr', {hasText: dora.email}).waitFor({state: 'detached'});
          assert.equal(await page.locator('#user-count').textContent(), '2 accounts');
          await screenshot(page, 'manage-accounts-deleted');
          assert.deepEqual(problems, []);
        });
      } finally {
        await admin.context.close();
        await customer.context.close();
        await site.stop();
      }
    });
