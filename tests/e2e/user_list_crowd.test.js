// The user list and the login log's account finder with two hundred accounts, as a super
// administrator meets them on a 1,024-pixel desktop and on a phone: pages of rows, sortable
// columns, every row's actions in the window however long an address is, and an account found by
// typing rather than in a drop-down of hundreds.
import assert from 'node:assert/strict';
import {after, before, describe, test} from 'node:test';

import {clientAddress, keepOnFailure, openPage, screenshot} from './support/browser.js';
import {signIn} from './support/sign_in.js';
import {startSite} from './support/site.js';

const root = {email: 'root.admin@example.com', password: 'Root-pass1!', role: 'SA', first: 'Rosa',
  last: 'Root'};
const firsts = ['Ada', 'Bea', 'Cy', 'Dee', 'Eli', 'Fay', 'Gus', 'Hal', 'Ivy', 'Jo', 'Kai', 'Lu',
  'Mo', 'Ned', 'Oz', 'Pip', 'Quin', 'Ray', 'Sue', 'Tom'];
const lasts = ['Abbott', 'Baker', 'Cole', 'Dunn', 'Ellis', 'Frost', 'Gray', 'Hale', 'Irwin', 'Judd'];
// 202 more accounts, one of them with an address long enough to push a row out of a window.
const crowd = [
  ...firsts.flatMap((first, i) => lasts.map((last, j) => ({
    email: `${first}.${last}.${i * 10 + j}@example.com`.toLowerCase(),
    role: (i + j) % 3 === 0 ? 'Admin' : 'User',
    first,
    last,
    status: j % 4 === 0 ? 'Draft' : 'Active',
  }))),
  {email: 'xenia@example.com', role: 'User', first: 'Xenia', last: 'Zed'},
  {email: 'maximiliana.alexandrovna.konstantinopolskaya-vandermeer.accounts@' +
      'subdomain.a-very-long-example-company-name.com', role: 'User',
  first: 'Maximiliana', last: 'Vandermeer'},
];
const total = crowd.length + 1;

const windows = {
  'desktop-1024': {viewport: {width: 1024, height: 768}},
  'phone': {viewport: {width: 390, height: 844}, isMobile: true, hasTouch: true,
    deviceScaleFactor: 2},
};

// The texts of one column of the shown rows.
const column = (page, n) => page.locator(`#user-rows tr td:nth-child(${n})`).allTextContents();

describe(`the user list with ${total} accounts`, {timeout: 600_000}, () => {
  let site;
  before(async () => {
    site = await startSite({name: 'user-list-crowd', accounts: [root], crowd});
  });
  after(async () => site?.stop());

  let clients = 90;
  for (const [size, options] of Object.entries(windows)) {
    test(`pages, sorting and actions in view (${size})`, async () => {
      const width = options.viewport.width;
      const {context, page, problems} =
          await openPage(site.browser, {...options, extraHTTPHeaders: clientAddress(++clients)});
      try {
        await keepOnFailure(page, `user-list-crowd-${size}`, async () => {
          await signIn(page, site.server, root, '/auth/admin-login');
          const rows = page.locator('#user-rows tr');
          await rows.first().waitFor();
          assert.equal(await page.locator('#user-count').textContent(), `${total} accounts`);
          assert.equal(await rows.count(), 25);
          const position = page.locator('#user-page');
          assert.equal(await position.textContent(), 'Page 1 of 9 · accounts 1–25');
          assert.ok(await page.getByRole('button', {name: 'Previous'}).isDisabled());

          // Sorting by name, then the other way round.
          const nameHeader = page.getByRole('columnheader', {name: 'Name'});
          await nameHeader.getByRole('button').click();
          assert.equal(await nameHeader.getAttribute('aria-sort'), 'ascending');
          const ascending = await column(page, 1);
          assert.equal(ascending[0].replace(/^Name/, ''), 'Ada Abbott');
          const sortedNames = [...ascending].sort((a, b) => a.localeCompare(b));
          assert.deepEqual(ascending, sortedNames);
          await nameHeader.getByRole('button').click();
          assert.equal(await nameHeader.getAttribute('aria-sort'), 'descending');
          assert.equal((await column(page, 1))[0].replace(/^Name/, ''), 'Xenia Zed');
          await screenshot(page, `user-list-crowd-top-${size}`, {fullPage: false});

          // The next page, then fifty rows a page.
          await page.getByRole('button', {name: 'Next'}).click();
          assert.equal(await position.textContent(), 'Page 2 of 9 · accounts 26–50');
          await page.getByLabel('Rows per page').selectOption('50');
          assert.equal(await position.textContent(), 'Page 1 of 5 · accounts 1–50');
          assert.equal(await rows.count(), 50);

          // Every row's actions are in the window, the long address's included.
          await page.getByLabel('Search users').fill('vandermeer');
          assert.equal(await rows.count(), 1);
          assert.equal(await page.locator('#user-pager').isVisible(), false);
          await page.getByLabel('Search users').fill('');
          for (const button of await page.getByRole('button', {name: /^Delete /}).all()) {
            await button.scrollIntoViewIfNeeded();
            const box = await button.boundingBox();
            assert.ok(box && box.x >= 0 && box.x + box.width <= width,
                `${await button.getAttribute('aria-label')} at ${JSON.stringify(box)}`);
          }
          assert.ok(
              await page.evaluate(() => document.documentElement.scrollWidth) <= width,
              'the page never scrolls sideways');
          await page.evaluate(() => window.scrollTo(0, 0));
          await screenshot(page, `user-list-crowd-${size}`);

          // The login log: an account found by part of its name among them all.
          await page.goto(site.server.url('/admin/login-log-list'));
          const finder = page.getByLabel('Account');
          await finder.fill('gus');
          const choices = page.locator('#login-log-choices button');
          assert.equal(await choices.count(), 8);
          assert.equal(
              await page.locator('#login-log-more').textContent(),
              '2 more match: type more of the name or address.');
          await finder.fill('gus hale');
          assert.deepEqual(await choices.allTextContents(), ['Gus Hale — gus.hale.67@example.com']);
          await screenshot(page, `login-log-finder-${size}`);
          await finder.press('Enter');
          await page.getByText('Sign-ins of Gus Hale — gus.hale.67@example.com').waitFor();
          await page.getByText('No sign-ins recorded for this account yet.').waitFor();
          assert.match(page.url(), /\?id=[0-9a-f-]{36}$/);
          assert.deepEqual(problems, []);
        });
      } finally {
        await context.close();
      }
    });
  }
});
