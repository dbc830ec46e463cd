// The live payments feed of the home pages, in headless Chromium against the real server: the page
// holds a WebSocket to /ws, shows its state, lists each announced payment newest first with the
// amount, the payer's mobile and the time received, and shows when the connection has dropped.
import assert from 'node:assert/strict';
import {after, before, describe, test} from 'node:test';

import {keepOnFailure, openPage, screenshot} from './support/browser.js';
import {signIn} from './support/sign_in.js';
import {startSite} from './support/site.js';

// One account per test: sessions of a test's windows would count against the next one's
// two-device limit.
const customer = (name) => ({
  email: `${name}.live@example.com`,
  password: 'Live-pass1!',
  role: 'User',
  first: name,
  last: 'Live',
});
const accounts = ['lee', 'pia', 'dev', 'rex', 'sol', 'kim'].map(customer);
const [lee, pia, dev, rex, sol, kim] = accounts;

const windows = {
  phone:
      {viewport: {width: 390, height: 844}, isMobile: true, hasTouch: true, deviceScaleFactor: 2},
  desktop: {viewport: {width: 1280, height: 800}},
};

// The texts the page gave its screen-reader announcer, in order, since the page was loaded.
async function watchAnnouncements(page) {
  await page.evaluate(() => {
    window.announced = [];
    const announcer = document.getElementById('notification-announcer');
    new MutationObserver(() => {
      if (announcer.textContent) window.announced.push(announcer.textContent);
    }).observe(announcer, {childList: true, characterData: true, subtree: true});
  });
  return () => page.evaluate(() => window.announced);
}

describe('the live payments feed', {timeout: 600_000}, () => {
  let server;
  let browser;

  let site;
  before(async () => {
    site = await startSite({name: 'live-payments', accounts});
    ({server, browser} = site);
  });

  after(async () => site?.stop());

  // What the payment system does: a broadcast from this machine (no NOTIFY_TOKEN is set).
  const announce = async (message) => {
    const answer = await fetch(server.url('/ws-notify'), {method: 'POST', body: JSON.stringify(message)});
    assert.equal(answer.status, 200);
    assert.equal(await answer.text(), 'sent');
  };

  test('a second page takes the feed until "Use here", and signing out ends it', async () => {
    const {context, page: first} = await openPage(browser);
    try {
      await signIn(first, server, lee);
      await first.getByText('Live: waiting for payments').waitFor();

      // The same browser opens the home page again: the newer page takes the live updates.
      const second = await context.newPage();
      await second.goto(server.url('/customer/home'));
      await second.getByText('Live: waiting for payments').waitFor();
      await first.getByText('Paused: live in another window').waitFor();
      await first.getByText('Live payments moved to another window or device.').waitFor();
      await screenshot(first, 'live-payments-replaced');

      // Taking them back pauses the other page, which does not take them back by itself.
      await first.getByRole('button', {name: 'Use here'}).click();
      await first.getByText('Live: waiting for payments').waitFor();
      await second.getByText('Paused: live in another window').waitFor();
      await announce({mobile: '0700000001', amount2dp: '1.00', payload: '', type: 'payment'});
      await first.locator('#notification-list li').first().waitFor();
      assert.equal(await second.locator('#notification-list li').count(), 0);

      // Signing out in the other page ends this page's feed, with a way back in.
      await second.getByRole('link', {name: 'Sign out'}).click();
      await first.getByText('Signed out').waitFor();
      const signInAgain = first.getByRole('link', {name: 'Sign in again'});
      await signInAgain.waitFor();
      assert.equal(await signInAgain.getAttribute('href'), '/auth/login');
      await screenshot(first, 'live-payments-signed-out');
      await first.waitForTimeout(2500);  // longer than the first reconnect delay
      assert.equal(await first.locator('#notification-state').textContent(), 'Signed out');
    } finally {
      await context.close();
    }
  });

  test('a page that was away receives the payments announced meanwhile, once each', async () => {
    const {context, page: first} = await openPage(browser);
    try {
      await keepOnFailure(first, 'live-payments-replay', async () => {
        await signIn(first, server, kim);
        await first.getByText('Live: waiting for payments').waitFor();
        const items = first.locator('#notification-list li');
        await announce({mobile: '0700000011', amount2dp: '11.00', payload: '', type: 'payment'});
        await items.first().waitFor();

        // Another page takes the feed; two payments come while this one is paused.
        const second = await context.newPage();
        await second.goto(server.url('/customer/home'));
        await first.getByText('Paused: live in another window').waitFor();
        await announce({mobile: '0700000012', amount2dp: '12.00', payload: '', type: 'payment'});
        await announce({mobile: '0700000013', amount2dp: '13.00', payload: '', type: 'payment'});
        await second.locator('#notification-list li').nth(1).waitFor();
        assert.equal(await items.count(), 1);

        // Taking the feed back brings them, in order, then the live ones.
        await first.getByRole('button', {name: 'Use here'}).click();
        await items.nth(2).waitFor();
        await announce({mobile: '0700000014', amount2dp: '14.00', payload: '', type: 'payment'});
        await items.nth(3).waitFor();
        await first.waitForTimeout(500);  // room for a repeat to show, were there one
        const shown = await items.allTextContents();
        assert.equal(shown.length, 4);
        ['14.00', '13.00', '12.00', '11.00'].forEach((amount, i) => assert.match(shown[i], new RegExp(amount)));
        assert.equal(await first.locator('#notification-note').isVisible(), false);
      });
    } finally {
      await context.close();
    }
  });

  for (const [size, options, account] of [['phone', windows.phone, pia],
                                          ['desktop', windows.desktop, dev]]) {
    test(`a payment waits in the tab until it is confirmed or dismissed (${size})`, async () => {
      const {context, page, problems} = await openPage(browser, options);
      try {
        await keepOnFailure(page, `live-payments-kept-${size}`, async () => {
          await signIn(page, server, account);
          await page.getByText('Live: waiting for payments').waitFor();
          const announced = await watchAnnouncements(page);
          await announce({mobile: '0712345678', amount2dp: '1500', payload: '', type: 'payment'});
          await announce({mobile: '0787654321', amount2dp: '7.25', payload: 'tip', type: 'payment'});
          const confirmFirst =
              page.getByRole('button', {name: 'Confirm 1,500.00 from 0712345678', exact: true});
          const dismissSecond =
              page.getByRole('button', {name: 'Dismiss 7.25 from 0787654321', exact: true});
          await dismissSecond.waitFor();
          await page.waitForFunction(() => window.announced.length >= 2);  // read out a moment later
          assert.deepEqual(await announced(), [
            'New payment: 1,500.00 from 0712345678',
            'New payment: 7.25 from 0787654321',
          ]);
          const items = page.locator('#notification-list li');
          const received = await items.locator('time').allTextContents();

          // A reload keeps both, with the time each arrived.
          await page.reload();
          await page.getByText('Live: waiting for payments').waitFor();
          assert.equal(await items.count(), 2);
          assert.deepEqual(await items.locator('time').allTextContents(), received);
          await screenshot(page, `live-payments-kept-${size}`);

          // Dismissed is gone for good.
          await dismissSecond.click();
          assert.equal(await items.count(), 1);
          await page.reload();
          await confirmFirst.waitFor();
          assert.equal(await items.count(), 1);

          // Confirmed from the keyboard: the focus stays on the payment's row.
          await confirmFirst.focus();
          await page.keyboard.press('Enter');
          const row = items.filter({hasText: '0712345678'});
          await row.getByText('Confirmed').waitFor();
          assert.ok(await row.evaluate((li) => li === document.activeElement), 'focus on the row');
          await page.locator('#pay-history-rows tr').first().waitFor();
          await page.reload();
          await page.getByText('Live: waiting for payments').waitFor();
          assert.equal(await items.count(), 0, 'a confirmed payment is not kept');
          assert.deepEqual(problems, []);
        });
      } finally {
        await context.close();
      }
    });
  }

  test('a payment confirmed after the session ended says so beside it', async () => {
    const {context, page, problems} = await openPage(browser, windows.phone);
    try {
      await keepOnFailure(page, 'live-payments-confirm-refused', async () => {
        await signIn(page, server, rex);
        await page.getByText('Live: waiting for payments').waitFor();
        await announce({mobile: '0700000002', amount2dp: '20.00', payload: '', type: 'payment'});
        const confirm = page.getByRole('button', {name: 'Confirm 20.00 from 0700000002'});
        await confirm.waitFor();

        // The session ends in another window of the same browser.
        const other = await context.newPage();
        await other.goto(server.url('/auth/logout'));
        await page.getByText('Your session has ended, so live payments have stopped.').waitFor();

        await confirm.click();
        const row = page.locator('#notification-list li', {hasText: '0700000002'});
        const problem = row.getByRole('alert');
        await problem.waitFor();
        assert.equal(
            await problem.textContent(),
            'Not confirmed: Your session has ended. Sign in again to continue.');
        assert.equal(
            await confirm.getAttribute('aria-describedby'), await problem.getAttribute('id'));
        assert.equal(await page.locator('#pay-history-status').isVisible(), false,
            'nothing far down in the history panel');
        await screenshot(page, 'live-payments-confirm-refused');
        assert.deepEqual(
            problems.filter((problem) => !/(status of|answered) 401/.test(problem)), []);
      });
    } finally {
      await context.close();
    }
  });

  test('after a restart the page says the session has ended and stops retrying', async () => {
    const {context, page} = await openPage(browser, windows.desktop);
    try {
      await keepOnFailure(page, 'live-payments-restart', async () => {
        await signIn(page, server, sol);
        await page.getByText('Live: waiting for payments').waitFor();
        const announced = await watchAnnouncements(page);
        let attempts = 0;
        page.on('websocket', () => ++attempts);

        await server.restart();
        await page.getByText('Your session has ended, so live payments have stopped.').waitFor();
        const signInAgain = page.getByRole('link', {name: 'Sign in again'});
        assert.equal(await signInAgain.getAttribute('href'), '/auth/login');
        assert.equal(await page.locator('#notification-state').textContent(), 'Signed out');
        await screenshot(page, 'live-payments-restarted');
        const tried = attempts;
        await page.waitForTimeout(5000);  // longer than the reconnect delays so far
        assert.equal(attempts, tried, 'no more connection attempts');
        const spoken = await announced();
        assert.equal(spoken.at(-1), 'Your session has ended. Live payments have stopped.');
        assert.ok(spoken.filter((text) => /Reconnecting/.test(text)).length <= 1,
            `the countdown is not read out: ${JSON.stringify(spoken)}`);

        await signInAgain.click();
        await page.waitForURL(server.url('/auth/login'));
      });
    } finally {
      await context.close();
    }
  });

  test('announced payments appear newest first, and a drop is shown', async () => {
    const {context, page} = await openPage(browser);
    try {
      await signIn(page, server, lee);
      assert.equal(page.url(), server.url('/customer/home'));

      const state = page.locator('#notification-state');
      await page.getByText('Live: waiting for payments').waitFor();
      await announce({mobile: '0712345678', amount2dp: '12.50', payload: '', type: 'payment'});
      await announce({Mobile: '0787654321', Amount2dp: '7000', payload: 'rent', Type: 'payment'});

      const items = page.locator('#notification-list li');
      await items.nth(1).waitFor();
      const [newest, oldest] = await items.allTextContents();
      assert.match(newest, /7,000\.00/);
      assert.match(newest, /0787654321/);
      assert.match(newest, /received \d/);
      assert.match(oldest, /12\.50/);
      assert.match(oldest, /0712345678/);
      assert.equal(await page.locator('#notification-empty').isVisible(), false);
      await screenshot(page, 'live-payments');

      await server.stop();
      await page.getByText(/Disconnected\. Reconnecting in \d+ s/).waitFor();
      assert.match(await state.textContent(), /Reconnecting/);
    } finally {
      await context.close();
    }
  });
});

// A server that keeps a single notification: a page away for two payments misses one of them.
describe('a page away longer than what is kept', {timeout: 300_000}, () => {
  let site;
  const ivy = customer('ivy');
  before(async () => {
    site = await startSite({name: 'live-payments-gap', settings: ['REPLAY_KEEP_MESSAGES=1'],
                            accounts: [ivy]});
  });
  after(async () => site?.stop());

  test('says that payments may be missing and points to the pay history', async () => {
    const {server, browser} = site;
    const announce = (message) =>
        fetch(server.url('/ws-notify'), {method: 'POST', body: JSON.stringify(message)});
    const {context, page: first} = await openPage(browser, windows.desktop);
    try {
      await keepOnFailure(first, 'live-payments-gap', async () => {
        await signIn(first, server, ivy);
        await first.getByText('Live: waiting for payments').waitFor();
        const second = await context.newPage();
        await second.goto(server.url('/customer/home'));
        await first.getByText('Paused: live in another window').waitFor();
        for (const amount of ['21.00', '22.00']) {
          assert.equal((await announce({mobile: '0700000021', amount2dp: amount})).status, 200);
        }
        await second.locator('#notification-list li').nth(1).waitFor();

        await first.getByRole('button', {name: 'Use here'}).click();
        const items = first.locator('#notification-list li');
        await items.first().waitFor();
        await first.getByText('Some payments may be missing here').waitFor();
        const link = first.getByRole('link', {name: 'Check the pay history'});
        assert.equal(await link.getAttribute('href'), '#pay-history');
        await first.waitForTimeout(300);
        const shown = await items.allTextContents();
        assert.equal(shown.length, 1);
        assert.match(shown[0], /22\.00/);
        await screenshot(first, 'live-payments-gap');
      });
    } finally {
      await context.close();
    }
  });
});
