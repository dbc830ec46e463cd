// The pay history on the customer home page, as a person uses it in headless Chromium against the
// real server: confirm an announced payment with one click, see it listed, clear the list.
import assert from 'node:assert/strict';
import path from 'node:path';
import {writeFile} from 'node:fs/promises';
import {after, before, describe, test} from 'node:test';

import {
  clientAddress,
  launchChromium,
  openPage,
  screenshot,
  screenshotDir,
} from './support/browser.js';
import {TovarelServer} from './support/tovarel_server.js';

const customer = {
  email: 'pat.payee@example.com',
  password: 'Payee-pass1',
  role: 'User',
  first: 'Pat',
  last: 'Payee',
};

// A payment message as the live feed receives it from the server.
const announcement = (amount, mobile) =>
  ({Mobile: mobile, Amount2dp: amount, payload: `Payment from ${mobile}`, Type: 'payment'});

describe('the pay history of the home page', {timeout: 600_000}, () => {
  let server;
  let browser;

  before(async () => {
    server = await TovarelServer.inTemporaryDirectory();
    await server.createUser(customer);
    await server.start();
    browser = await launchChromium();
  });

  after(async () => {
    await browser?.close();
    if (server) {
      await writeFile(path.join(screenshotDir, 'pay-history-server.log'), server.log)
          .catch(() => {});
      await server.stop();
    }
  });

  test('a customer confirms announced payments, sees them newest first and clears them', async () => {
    const {context, page, problems} =
        await openPage(browser, {extraHTTPHeaders: clientAddress(1)});
    try {
      const scriptRequests = [];
      page.on('request', (request) => {
        if (request.url().includes('/admin/')) scriptRequests.push(request);
      });

      await page.goto(server.url('/auth/login'));
      await page.getByLabel('Username').fill(customer.email);
      await page.getByLabel('Password').fill(customer.password);
      await page.getByRole('button', {name: 'Sign in'}).click();
      await page.waitForURL(server.url('/customer/home'));

      const panel = page.locator('#pay-history');
      const rows = panel.locator('tbody tr');
      await panel.getByText('No confirmed payments yet').waitFor();
      assert.equal(await rows.count(), 0);
      assert.ok(await panel.getByRole('button', {name: 'Clear history'}).isDisabled());

      // Two payments are announced; each is confirmed with one click on its notification.
      const feed = page.locator('#notification-list');
      for (const [amount, mobile] of [['12.50', '0712345678'], ['7000', '0787654321']]) {
        await page.evaluate((message) => window.TovarelPayHistory.showNotification(message),
            announcement(amount, mobile));
        const notice = feed.locator('li').first();
        assert.match(await notice.textContent(), new RegExp(mobile));
        await notice.getByRole('button', {name: 'Confirm'}).click();
        await notice.getByText('Confirmed').waitFor();
      }
      await panel.getByRole('status').getByText('Pay history saved successfully').waitFor();
      await rows.nth(1).waitFor();
      assert.equal(await rows.count(), 2);
      const cells = async (row) => rows.nth(row).locator('td').allTextContents();
      const [newest, oldest] = [await cells(0), await cells(1)];
      assert.deepEqual(newest.slice(0, 2), ['7,000.00', '0787654321'], 'newest first');
      assert.deepEqual(oldest.slice(0, 2), ['12.50', '0712345678']);
      assert.match(oldest[2], /\d/, 'the date of the confirmation is shown');
      await screenshot(page, 'pay-history');

      // Clearing asks first; cancelling keeps the list.
      await panel.getByRole('button', {name: 'Clear history'}).click();
      const dialog = page.locator('#pay-history-dialog');
      await dialog.getByRole('heading', {name: 'Clear your pay history?'}).waitFor();
      await screenshot(page, 'pay-history-clear-dialog');
      await dialog.getByRole('button', {name: 'Cancel'}).click();
      assert.equal(await dialog.isVisible(), false);
      assert.equal(await rows.count(), 2);

      await panel.getByRole('button', {name: 'Clear history'}).click();
      await dialog.getByRole('button', {name: 'Clear history'}).click();
      await panel.getByText('No confirmed payments yet').waitFor();
      assert.equal(await rows.count(), 0);
      await panel.getByRole('status').getByText('Pay histories deleted successfully').waitFor();

      const token = (await context.cookies()).find((c) => c.name === 'csrf_token')?.value;

      // A reload lists from the server: the history stays empty.
      await page.reload();
      await panel.getByText('No confirmed payments yet').waitFor();
      assert.equal(await rows.count(), 0);

      // Every script request says so; the unsafe ones carry the cookie's token in X-CSRF-Token.
      for (const request of scriptRequests) {
        assert.equal(request.headers()['x-requested-with'], 'XMLHttpRequest', request.url());
      }
      const unsafe = scriptRequests.filter((r) => ['POST', 'DELETE'].includes(r.method()));
      assert.equal(unsafe.length, 3);
      for (const request of unsafe) assert.equal(request.headers()['x-csrf-token'], token);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
