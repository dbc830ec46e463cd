// The two limits of signing in, as a person meets them in headless Chromium against the real
// server: an address that keeps guessing is turned away, and one account is open in at most two
// browsers at a time.
import assert from 'node:assert/strict';
import {after, before, describe, test} from 'node:test';

import {clientAddress, keepOnFailure, openPage, screenshot} from './support/browser.js';
import {pathOf, signIn} from './support/sign_in.js';
import {startSite} from './support/site.js';

const guesser = {
  email: 'gus.guess@example.com',
  password: 'Guess-pass1',
  role: 'User',
  first: 'Gus'
};
const traveller = {
  email: 'tia.travel@example.com',
  password: 'Travel-pass1',
  role: 'User',
  first: 'Tia'
};

describe('the limits of signing in', {timeout: 300_000}, () => {
  let server;
  let browser;

  let site;
  before(async () => {
    site = await startSite({name: 'sign-in-limits', accounts: [guesser, traveller]});
    ({server, browser} = site);
  });

  after(async () => site?.stop());

  test('five wrong passwords, then even the right one is turned away', async () => {
    const {context, page} = await openPage(browser, {extraHTTPHeaders: clientAddress(41)});
    try {
      await keepOnFailure(page, 'sign-in-blocked', async () => {
        for (let attempt = 1; attempt <= 5; ++attempt) {
          await signIn(page, server, {email: guesser.email, password: `wrong-${attempt}`});
          assert.equal(
              await page.getByRole('alert').textContent(), 'Invalid login', `try ${attempt}`);
        }
        const [answer] = await Promise.all([
          page.waitForResponse((response) => response.request().method() === 'POST'),
          signIn(page, server, guesser),
        ]);
        assert.equal(answer.status(), 429);
        assert.equal(
            (await page.locator('body').textContent()).trim(),
            'Too many login attempts. Try again later.');
        assert.equal(
            (await context.cookies()).find((cookie) => cookie.name === 'session_id'), undefined);
        await screenshot(page, 'sign-in-blocked');

        // The block belongs to the address: the same account signs in from elsewhere.
        const elsewhere = await openPage(browser, {extraHTTPHeaders: clientAddress(42)});
        try {
          await signIn(elsewhere.page, server, guesser);
          assert.equal(pathOf(elsewhere.page), '/customer/home');
        } finally {
          await elsewhere.context.close();
        }
      });
    } finally {
      await context.close();
    }
  });

  test('a third browser on one account is refused while two are signed in', async () => {
    const windows = [];
    try {
      for (const n of [43, 44, 45]) {
        windows.push(await openPage(browser, {extraHTTPHeaders: clientAddress(n)}));
      }
      const [first, second, third] = windows.map((opened) => opened.page);
      await keepOnFailure(third, 'sign-in-two-devices', async () => {
        for (const page of [first, second]) {
          await signIn(page, server, traveller);
          assert.equal(pathOf(page), '/customer/home');
        }
        await signIn(third, server, traveller);
        assert.equal(pathOf(third), '/auth/login');
        assert.equal(
            await third.getByRole('alert').textContent(),
            'This account login session exist in 2 devices');
        await screenshot(third, 'sign-in-two-devices');

        // Signing out in one browser frees its place.
        await first.getByRole('link', {name: 'Sign out'}).click();
        await first.waitForURL(server.url('/auth/login'));
        await signIn(third, server, traveller);
        assert.equal(pathOf(third), '/customer/home');
        for (const {problems} of windows) assert.deepEqual(problems, []);
      });
    } finally {
      for (const {context} of windows) await context.close();
    }
  });
});
