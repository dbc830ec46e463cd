// The live payments feed of the home pages, in headless Chromium against the real server: the page
// holds a WebSocket to /ws, shows its state, lists each announced payment newest first with the
// amount, the payer's mobile and the time received, and shows when the connection has dropped.
import assert from 'node:assert/strict';
import {after, before, describe, test} from 'node:test';

import {openPage, screenshot} from './support/browser.js';
import {signIn} from './support/sign_in.js';
import {startSite} from './support/site.js';

const customer = {
  email: 'lee.live@example.com',
  password: 'Live-pass1',
  role: 'User',
  first: 'Lee',
  last: 'Live',
};

describe('the live payments feed', {timeout: 600_000}, () => {
  let server;
  let browser;

  let site;
  before(async () => {
    site = await startSite({name: 'live-payments', accounts: [customer]});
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
      await signIn(first, server, customer);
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

  test('announced payments appear newest first, and a drop is shown', async () => {
    const {context, page} = await openPage(browser);
    try {
      await signIn(page, server, customer);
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
