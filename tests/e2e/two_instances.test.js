// Two tovarel instances behind Debian's nginx, as deploy/nginx-two-instances.conf arranges them:
// one SQLite file and one redis-server shared, HTTPS at the front with a certificate made for the
// test, requests spread round robin. A person in headless Chromium meets one site: the requests of
// their pages land on both instances (each instance's own request counters say so), a payment
// announced to either instance reaches their page, guesses spread over both add up to one block,
// and signing out on one instance ends the page held open by the other.
import assert from 'node:assert/strict';
import {randomBytes} from 'node:crypto';
import {writeFile} from 'node:fs/promises';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';

import {clientAddress, keepOnFailure, launchChromium, openPage, screenshot, screenshotDir}
  from './support/browser.js';
import {FrontServer} from './support/front_server.js';
import {RedisServer} from './support/redis_server.js';
import {pathOf, signIn, signInRefusal} from './support/sign_in.js';
import {TovarelServer} from './support/tovarel_server.js';

const ada = {email: 'ada.two@example.com', password: 'Two-pass1!', role: 'User', first: 'Ada'};
const gus = {email: 'gus.two@example.com', password: 'Guess-pass1!', role: 'User', first: 'Gus'};

// One instance's own count of the requests it answered: all of them, or those of one route.
async function answered(instance, route = null) {
  const text = await (await fetch(instance.url('/metrics'))).text();
  let total = 0;
  for (const line of text.split('\n')) {
    if (!line.startsWith('tovarel_http_requests_total{')) continue;
    if (line.includes('route="/metrics"')) continue;  // the test's own look
    if (route && !line.includes(`route="${route}"`)) continue;
    total += Number(line.slice(line.lastIndexOf(' ') + 1));
  }
  return total;
}

// The pages registered for live payments on one instance.
async function livePages(instance) {
  const text = await (await fetch(instance.url('/metrics'))).text();
  const line = text.split('\n').find((l) => l.startsWith('tovarel_hub_pages '));
  return Number(line.split(' ')[1]);
}

// What the payment system does: an announcement to one instance from its own machine (no token).
async function announce(instance, message) {
  const answer =
      await fetch(instance.url('/ws-notify'), {method: 'POST', body: JSON.stringify(message)});
  assert.equal(await answer.text(), 'sent');
  assert.equal(answer.status, 200);
}

async function until(what, condition) {
  const deadline = Date.now() + 20_000;
  while (!(await condition())) {
    if (Date.now() > deadline) throw new Error(`still not: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

describe('two instances behind one front server', {timeout: 600_000}, () => {
  let redis;
  const instances = [];
  let front;
  let browser;

  before(async () => {
    redis = await RedisServer.start();
    // What must be equal on every instance: the key of the sealed links, the state backend and the
    // database.
    const shared = [
      `AES_KEY=${randomBytes(16).toString('hex')}`,
      'STATE_BACKEND=redis',
      `REDIS_URL=${redis.url}`,
    ];
    const first = await TovarelServer.inTemporaryDirectory(shared);
    instances.push(first);
    for (const account of [ada, gus]) await first.createUser(account);
    const second = await TovarelServer.inTemporaryDirectory(
        [...shared, `DB_PATH=${first.directory}/tovarel.db`]);
    instances.push(second);
    for (const instance of instances) await instance.start();
    front = await FrontServer.start(instances.map((i) => `127.0.0.1:${new URL(i.baseUrl).port}`));
    browser = await launchChromium();
  });

  after(async () => {
    await browser?.close();
    for (const [i, instance] of instances.entries()) {
      await writeFile(path.join(screenshotDir, `two-instances-${i + 1}-server.log`), instance.log)
          .catch(() => {});
      await instance.stop();
    }
    if (front) {
      await writeFile(path.join(screenshotDir, 'two-instances-nginx.log'), await front.log())
          .catch(() => {});
      await front.stop();
    }
    await redis?.stop();
  });

  // A window of its own for each test, with a client address of its own (nginx adds its own
  // address after it, and the instances trust loopback proxies).
  const site = {url: (target) => front.url(target)};
  const open = (n) =>
      openPage(browser, {ignoreHTTPSErrors: true, extraHTTPHeaders: clientAddress(n)});

  test('a signed-in page is served by both instances and hears payments announced to either',
       async () => {
    const {context, page, problems} = await open(1);
    try {
      await keepOnFailure(page, 'two-instances-live', async () => {
        const before = await Promise.all(instances.map((i) => answered(i)));
        await signIn(page, site, ada);
        assert.equal(pathOf(page), '/customer/home');
        await page.getByText('Live: waiting for payments').waitFor();
        // The sign-in page, its files, the sign-in, the home page, its files and its pay history
        // and the WebSocket: round robin gives each instance a share.
        const served = (await Promise.all(instances.map((i) => answered(i))))
                           .map((count, i) => count - before[i]);
        assert.ok(served.every((count) => count >= 3), `requests per instance: ${served}`);

        // The page's WebSocket is held by one instance; a payment announced to each instance
        // reaches it, in the order announced.
        await until('one page registered', async () =>
          (await Promise.all(instances.map(livePages))).reduce((a, b) => a + b) === 1);
        const holder = (await livePages(instances[0])) === 1 ? 0 : 1;
        const items = page.locator('#notification-list li');
        await announce(instances[1 - holder], {mobile: '0700000001', amount2dp: '10.00',
                                               payload: '', type: 'payment'});
        await items.first().waitFor();
        await announce(instances[holder], {mobile: '0700000002', amount2dp: '20.00',
                                           payload: '', type: 'payment'});
        await items.nth(1).waitFor();
        const shown = await items.allTextContents();
        assert.match(shown[0], /20\.00/);
        assert.match(shown[1], /10\.00/);
        await screenshot(page, 'two-instances-live');
        assert.deepEqual(problems, []);
      });
    } finally {
      await context.close();
    }
  });

  test('five wrong passwords spread over both instances block the address', async () => {
    // The guesses, one instance after the other, as nginx would pass them on from the address
    // the window below uses.
    const client = clientAddress(2);
    const token = randomBytes(16).toString('hex');
    for (let attempt = 1; attempt <= 5; ++attempt) {
      const answer = await fetch(instances[attempt % 2].url('/auth/login'), {
        method: 'POST',
        headers: {...client, 'Content-Type': 'application/x-www-form-urlencoded',
                  Cookie: `csrf_token=${token}`},
        body: new URLSearchParams({csrf_token: token, username: gus.email,
                                   password: `wrong-${attempt}`}),
        redirect: 'manual',
      });
      assert.match(await answer.text(), /Invalid login/, `try ${attempt}`);
    }

    // Through the front server, on whichever instance, the right password is refused for the
    // address.
    const {context, page} = await open(2);
    try {
      await keepOnFailure(page, 'two-instances-blocked', async () => {
        for (let attempt = 0; attempt < 2; ++attempt) {
          await signIn(page, site, gus);
          assert.equal(pathOf(page), '/auth/login');
          assert.equal((await signInRefusal(page))[0], 'Too many login attempts. Try again later.');
        }
      });
    } finally {
      await context.close();
    }
  });

  test('signing out on one instance closes the page held open by the other', async () => {
    const {context, page} = await open(3);
    try {
      await keepOnFailure(page, 'two-instances-signed-out', async () => {
        await signIn(page, site, ada);
        await page.getByText('Live: waiting for payments').waitFor();
        let holder = -1;
        await until('the page registered', async () => {
          const pages = await Promise.all(instances.map(livePages));
          holder = pages.indexOf(1);
          return pages[0] + pages[1] === 1;
        });
        // The session's cookie, sent to the instance that does not hold the page, as nginx would
        // have passed it on.
        const cookies = await context.cookies(site.url('/'));
        const header = cookies.map(({name, value}) => `${name}=${value}`).join('; ');
        const other = instances[1 - holder];
        const logouts = await answered(other, '/auth/logout');
        const answer = await fetch(other.url('/auth/logout'), {headers: {Cookie: header},
                                                                redirect: 'manual'});
        assert.equal(answer.status, 303);
        assert.equal(await answered(other, '/auth/logout'), logouts + 1);

        await page.getByText('Signed out').waitFor();
        await page.getByRole('link', {name: 'Sign in again'}).waitFor();
        await screenshot(page, 'two-instances-signed-out');
        await until('no page registered', async () =>
          (await Promise.all(instances.map(livePages))).every((n) => n === 0));
        // The session is gone on both instances: the home page through nginx leads to sign-in.
        await page.goto(site.url('/customer/home'));
        assert.equal(pathOf(page), '/auth/login');
      });
    } finally {
      await context.close();
    }
  });
});
