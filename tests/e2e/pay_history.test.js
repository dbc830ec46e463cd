// A customer's payments, as a person meets them in headless Chromium against the real server:
// with the home page open, the payment system announces payments to /ws-notify with its token;
// each appears on the page without a reload, is confirmed with one click and listed in the pay
// history, which the customer then clears.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {clientAddress, keepOnFailure, openPage, screenshot} from './support/browser.js';
import {signIn} from './support/sign_in.js';
import {startSite} from './support/site.js';

const customer = {
  email: 'pat.payee@example.com',
  password: 'Payee-pass1!',
  role: 'User',
  first: 'Pat',
  last: 'Payee',
};

const notifyToken = 'payment-system-token-5b1e';

// What the payment system does: a payment message posted with its bearer token.
async function announce(site, amount, mobile) {
  const answer = await fetch(site.server.url('/ws-notify'), {
    method: 'POST',
    headers: {Authorization: `Bearer ${notifyToken}`},
    body: JSON.stringify(
        {Mobile: mobile, Amount2dp: amount, payload: `Payment from ${mobile}`, Type: 'payment'}),
  });
  assert.equal(answer.status, 200);
  assert.equal(await answer.text(), 'sent');
}

test('announced payments are confirmed, listed and cleared', {timeout: 300_000}, async () => {
  const site = await startSite(
      {name: 'pay-history', settings: [`NOTIFY_TOKEN=${notifyToken}`], accounts: [customer]});
  const {context, page, problems} =
      await openPage(site.browser, {extraHTTPHeaders: clientAddress(1)});
  try {
    await keepOnFailure(page, 'pay-history', async () => {
      const scriptRequests = [];
      page.on('request', (request) => {
        if (request.url().includes('/admin/')) scriptRequests.push(request);
      });

      await signIn(page, site.server, customer);
      await page.getByText('Live: waiting for payments').waitFor();
      // Marks this very page: a reload would lose the mark.
      await page.evaluate(() => {
        window.openSinceSignIn = true;
      });

      const panel = page.locator('#pay-history');
      const rows = panel.locator('tbody tr');
      await panel.getByText('No confirmed payments yet').waitFor();
      assert.equal(await rows.count(), 0);
      assert.ok(await panel.getByRole('button', {name: 'Clear history'}).isDisabled());

      // Two payments are announced; each is confirmed with one click on its notification.
      const feed = page.locator('#notification-list');
      for (const [amount, mobile] of [['12.50', '0712345678'], ['7000', '0787654321']]) {
        await announce(site, amount, mobile);
        const notice = feed.locator('li', {hasText: mobile});
        await notice.waitFor();
        assert.ok(await page.evaluate(() => window.openSinceSignIn), 'shown without a reload');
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
      await page.waitForLoadState('networkidle');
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
    });
  } finally {
    await context.close();
    await site.stop();
  }
});
