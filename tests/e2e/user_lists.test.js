// The user list and the login log pages as people use them: in headless Chromium, against the
// real server.
import assert from 'node:assert/strict';
import {after, before, describe, test} from 'node:test';

import {screenshot, windowPerTest} from './support/browser.js';
import {signIn} from './support/sign_in.js';
import {startSite} from './support/site.js';

const accounts = {
  root: {email: 'root.admin@example.com', password: 'Root-pass1!', role: 'SA', first: 'Rosa',
    last: 'Root'},
  customer: {email: 'ada.customer@example.com', password: 'Customer-pass1!', role: 'User',
    first: 'Ada', last: 'Lovelace'},
  draft: {email: 'dora.draft@example.com', password: 'Draft-pass1!', role: 'Admin', first: 'Dora',
    last: 'Draft', status: 'Draft'},
};

// A reader far from the server's zone, so that a time shown in the server's zone would differ.
const reader = {timezoneId: 'Pacific/Auckland', locale: 'en-GB'};

// The text of every cell, row by row.
async function tableRows(page, body) {
  return page.locator(`${body} tr`).evaluateAll(
      (rows) => rows.map((row) => [...row.cells].map((cell) => cell.textContent.trim())));
}

describe('the user administration lists in a browser', {timeout: 600_000}, () => {
  let server;
  let browser;

  const withPage = windowPerTest(() => browser, reader);

  let site;
  before(async () => {
    site = await startSite({name: 'user-lists', accounts: Object.values(accounts)});
    ({server, browser} = site);
  });

  after(async () => site?.stop());

  test(
      'a super administrator sees every account, searches it and finds the actions',
      withPage(async ({page, problems, client}) => {
        await signIn(page, server, accounts.root, '/auth/admin-login');
        assert.equal(page.url(), server.url('/admin/manage-user'));
        assert.equal(await page.title(), 'User List · Tovarel Staff');
        await page.locator('#user-rows tr').first().waitFor();

        const rows = await tableRows(page, '#user-rows');
        assert.deepEqual(rows.map((cells) => cells.slice(0, 4)), [
          ['Rosa Root', accounts.root.email, 'SA', 'Active'],
          ['Ada Lovelace', accounts.customer.email, 'User', 'Active'],
          ['Dora Draft', accounts.draft.email, 'Admin', 'Draft'],
        ]);
        assert.equal(await page.locator('#user-count').textContent(), '3 accounts');

        await page.getByLabel('Search users').fill('draft');
        assert.deepEqual(
            (await tableRows(page, '#user-rows')).map((cells) => cells[1]), [accounts.draft.email]);
        await page.getByLabel('Search users').fill('lovelace user');
        assert.deepEqual(
            (await tableRows(page, '#user-rows')).map((cells) => cells[1]),
            [accounts.customer.email]);
        await page.getByLabel('Search users').fill('nobody at all');
        assert.equal(await page.locator('#user-empty').textContent(), 'No account matches your search.');
        await page.getByLabel('Search users').fill('');

        assert.equal(
            await page.getByRole('link', {name: 'Add user'}).getAttribute('href'), '/admin/add-user');
        const edit = await page.getByRole('link', {name: 'Edit Ada Lovelace'}).getAttribute('href');
        assert.match(edit, /^\/admin\/update-user\?id=[0-9a-f-]{36}$/);
        assert.ok(await page.getByRole('button', {name: 'Delete Ada Lovelace'}).isVisible());
        // Only an account still waiting for its activation is offered the activation e-mail.
        assert.ok(
            await page.getByRole('button', {name: 'Send the activation e-mail to Dora Draft'})
                .isVisible());
        assert.equal(
            await page.getByRole('button', {name: 'Send the activation e-mail to Ada Lovelace'})
                .count(),
            0);
        assert.deepEqual(problems, []);
        await screenshot(page, 'user-list');

        // The account's login log, from its row: Ada never signed in.
        await page.getByRole('link', {name: 'Login log of Ada Lovelace'}).click();
        await page.waitForURL(/\/admin\/login-log-list\?id=/);
        await page.waitForFunction(
            () => !document.getElementById('login-log-empty').textContent.startsWith('Loading'));
        assert.equal(
            await page.locator('#login-log-empty').textContent(),
            'No sign-ins recorded for this account yet.');
        assert.ok(await page.getByLabel('Account').isVisible());

        // The administrator's own log, found by name, in the reader's local time.
        await page.getByLabel('Account').fill('rosa');
        await page.getByRole('button', {name: `Rosa Root — ${accounts.root.email}`}).click();
        await page.getByText(`Sign-ins of Rosa Root — ${accounts.root.email}`).waitFor();
        await page.locator('#login-log-rows tr').first().waitFor();
        const [entry] = await tableRows(page, '#login-log-rows');
        assert.deepEqual(entry.slice(1), ['Super Admin', 'Rosa Root', accounts.root.email, client]);
        const stamp = await page.locator('#login-log-rows time').getAttribute('datetime');
        const expected = new Date(stamp.replace(/(\.\d{3})\d+/, '$1')).toLocaleString('en-GB', {
          timeZone: reader.timezoneId,
          dateStyle: 'medium',
          timeStyle: 'medium',
        });
        const spaces = (text) => text.replace(/[\u00a0\u202f]/g, ' ');
        assert.equal(spaces(entry[0]), spaces(expected));
        assert.match(
            await page.locator('#login-log-zone').textContent(), /Pacific\/Auckland/);
        assert.deepEqual(problems, []);
        await screenshot(page, 'login-log-list');
      }),
  );

  test(
      'a customer sees only their own sign-ins',
      withPage(async ({page, problems, client}) => {
        await signIn(page, server, accounts.customer);
        assert.equal(page.url(), server.url('/customer/home'));
        await page.goto(server.url('/admin/login-log-list'));
        await page.locator('#login-log-rows tr').first().waitFor();
        const rows = await tableRows(page, '#login-log-rows');
        assert.equal(rows.length, 1);
        assert.deepEqual(rows[0].slice(1), ['User', 'Ada Lovelace', accounts.customer.email, client]);
        assert.equal(await page.getByLabel('Account').isVisible(), false);
        assert.deepEqual(problems, []);
        await screenshot(page, 'login-log-list-customer');

        // Asking for another account's log by hand is refused by the server.
        const reply = await page.evaluate(async () => {
          const response = await fetch(
              '/admin/get-login-logs?id=0b6f3f3c-6f0e-4a43-9d7b-3f2f0e1c2a11',
              {headers: {Accept: 'application/json'}});
          return {status: response.status, body: await response.json()};
        });
        assert.deepEqual(reply, {status: 403, body: {code: 'fail', errors: ['Forbidden']}});
      }),
  );
});
