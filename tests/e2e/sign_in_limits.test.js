// The two limits of signing in, as a person meets them in headless Chromium against the real
// server: an address that keeps guessing is warned, then turned away with the time it may try
// again; one account is open in at most two browsers at a time, and a third may sign the others
// out with its password.
import assert from 'node:assert/strict';
import {after, before, describe, test} from 'node:test';

import {clientAddress, keepOnFailure, openPage, screenshot} from './support/browser.js';
import {pathOf, signIn, signInRefusal, submitSignIn} from './support/sign_in.js';
import {startSite} from './support/site.js';

const guesser = {
  email: 'gus.guess@example.com',
  password: 'Guess-pass1!',
  role: 'User',
  first: 'Gus'
};
const traveller = {
  email: 'tia.travel@example.com',
  password: 'Travel-pass1!',
  role: 'User',
  first: 'Tia'
};

const windows = {
  phone:
      {viewport: {width: 390, height: 844}, isMobile: true, hasTouch: true, deviceScaleFactor: 2},
  desktop: {viewport: {width: 1280, height: 800}},
};

// What went wrong on a page, less the refusals a test provokes on purpose: the browser reports a
// refused request as a failed load.
const unexpected = (problems, status) =>
    problems.filter((problem) => !problem.includes(`status of ${status}`) &&
                        !problem.endsWith(`answered ${status}`));

describe('the limits of signing in', {timeout: 300_000}, () => {
  let server;
  let browser;

  let site;
  before(async () => {
    site = await startSite({name: 'sign-in-limits', accounts: [guesser, traveller]});
    ({server, browser} = site);
  });

  after(async () => site?.stop());

  let clients = 40;
  for (const [size, options] of Object.entries(windows)) {
    test(`five wrong passwords are warned of, then the block is explained (${size})`, async () => {
      const {context, page, problems} =
          await openPage(browser, {...options, extraHTTPHeaders: clientAddress(++clients)});
      try {
        await keepOnFailure(page, `sign-in-blocked-${size}`, async () => {
          for (let attempt = 1; attempt <= 5; ++attempt) {
            await signIn(page, server, {email: guesser.email, password: `wrong-${attempt}`});
            const [message, detail] = await signInRefusal(page);
            assert.equal(message, 'Invalid login', `try ${attempt}`);
            assert.equal(detail, {
              4: 'One attempt left: one more failed sign-in blocks this address for 10 minutes.',
              5: 'Too many failed sign-ins: signing in from this address is blocked for 10 ' +
                  'minutes.',
            }[attempt], `try ${attempt}`);
            if (attempt === 4) await screenshot(page, `sign-in-one-left-${size}`);
          }

          // The sixth, even with the right password, is refused in the page: the server's words,
          // when signing in works again, and the way back.
          await signIn(page, server, guesser);
          assert.equal(pathOf(page), '/auth/login');
          const [refusal, until] = await signInRefusal(page);
          assert.equal(refusal, 'Too many login attempts. Try again later.');
          // Ten minutes from the fifth failure, a few seconds ago, in the reader's own clock.
          const expected = await page.evaluate(() => [-60, 0].map(
              (seconds) => new Intl.DateTimeFormat(undefined, {hour: '2-digit', minute: '2-digit'})
                               .format(new Date(Date.now() + (600 + seconds) * 1000))));
          const shown = /^Signing in from this address works again at (.+) \(in about (9|10) minutes\)\.$/
              .exec(until);
          assert.ok(shown, until);
          assert.ok(expected.includes(shown[1]), `${shown[1]} in ${expected}`);
          assert.ok(await page.getByLabel('Password').isHidden(), 'no form while blocked');
          const back = page.getByRole('link', {name: 'Back to sign in'});
          assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Back to sign in');
          assert.equal(
              (await context.cookies()).find((cookie) => cookie.name === 'session_id'), undefined);
          await screenshot(page, `sign-in-blocked-${size}`);
          await back.click();
          await page.getByLabel('Password').waitFor();
          assert.deepEqual(unexpected(problems, 429), []);

          // The block belongs to the address: the same account signs in from elsewhere.
          const elsewhere =
              await openPage(browser, {...options, extraHTTPHeaders: clientAddress(++clients)});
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
  }

  test('a third browser is refused, and may sign the other two out with its password',
      async () => {
        const opened = [];
        try {
          for (const [n, options] of [[51, windows.desktop], [52, windows.desktop],
                                      [53, windows.phone]]) {
            opened.push(await openPage(browser, {...options, extraHTTPHeaders: clientAddress(n)}));
          }
          const [first, second, third] = opened.map(({page}) => page);
          await keepOnFailure(third, 'sign-in-two-devices', async () => {
            for (const page of [first, second]) {
              await signIn(page, server, traveller);
              assert.equal(pathOf(page), '/customer/home');
            }
            await signIn(third, server, traveller);
            assert.equal(pathOf(third), '/auth/login');
            assert.deepEqual(await signInRefusal(third), [
              'This account login session exist in 2 devices',
              'A browser that was closed without signing out keeps its session for up to 30 ' +
                  'minutes.',
            ]);
            const offer =
                third.getByRole('button', {name: 'Sign out my other devices and sign in here'});
            assert.ok(await offer.isVisible());
            assert.equal(
                await third.evaluate(() => document.activeElement?.name), 'sign_out_others');
            assert.equal(await third.getByLabel('Username').inputValue(), traveller.email);
            await screenshot(third, 'sign-in-two-devices');

            // Signing out in one browser frees its place; the plain button signs in.
            await first.getByRole('link', {name: 'Sign out'}).click();
            await first.waitForURL(server.url('/auth/login'));
            await submitSignIn(third, traveller);
            await third.waitForURL(server.url('/customer/home'));

            // Now the first is the third: it signs the other two out. The live page says so at
            // once; the page that had passed the live payments on finds out when it asks for them.
            await third.getByText('Live: waiting for payments').waitFor();
            await second.getByText('Paused: live in another window').waitFor();
            await signIn(first, server, traveller);
            await first.getByRole('button', {name: 'Sign out my other devices and sign in here'})
                .click();
            await first.waitForURL(server.url('/customer/home'));
            await second.getByRole('button', {name: 'Use here'}).click();
            for (const page of [second, third]) {
              await page.getByText('Your session has ended, so live payments have stopped.')
                  .waitFor();
              await page.getByRole('link', {name: 'Sign in again'}).waitFor();
            }
            await screenshot(third, 'sign-in-signed-out-elsewhere');
            await second.reload();
            assert.equal(pathOf(second), '/auth/login');
            // The page that asked again was refused: its handshake and its question, 401 each.
            for (const {problems} of opened) {
              assert.deepEqual(unexpected(problems, 401)
                  .filter((problem) => !problem.includes('HTTP Authentication failed')), []);
            }
          });
        } finally {
          for (const {context} of opened) await context.close();
        }
      });
});
