// A super administrator looks after the accounts: edits a customer (an address already in use is
// refused, then a good change is saved), reads the customer's login log, sends an account its
// activation e-mail and deletes an account.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {clientAddress, keepOnFailure, openPage, screenshot} from './support/browser.js';
import {pathOf, signIn} from './support/sign_in.js';
import {startSite} from './support/site.js';

const root = {email: 'root.admin@example.com', password: 'Root-pass1', role: 'SA', first: 'Rosa',
  last: 'Root'};
const ada = {email: 'ada@example.com', password: 'Ada-pass1', role: 'User', first: 'Ada',
  last: 'Lovelace'};
const dora = {email: 'dora@example.com', password: 'Dora-pass1', role: 'User', first: 'Dora',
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
          await page.getByLabel('E-mail').fill(root.email);
          await page.getByRole('button', {name: 'Save changes'}).click();
          await page.getByRole('alert').getByText('Email is already in use').waitFor();
          await screenshot(page, 'manage-accounts-refused');
          await page.getByLabel('E-mail').fill('ada.lovelace@example.com');
          await page.getByLabel('First name').fill('Augusta Ada');
          await page.getByRole('button', {name: 'Save changes'}).click();
          await page.waitForURL(site.server.url('/admin/manage-user'));
          const adaRow = page.locator('#user-rows tr', {hasText: 'ada.lovelace@example.com'});
          await adaRow.waitFor();  // the list arrives after the page, from its own request
          assert.deepEqual(
              (await adaRow.locator('td').allTextContents()).slice(0, 4),
              ['Augusta Ada Lovelace', 'ada.lovelace@example.com', 'User', 'Active']);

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

          page.once('dialog', (dialog) => dialog.accept());
          await page.getByRole('button', {name: 'Delete Dora Draft'}).click();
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
