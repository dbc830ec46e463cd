// Every page people open, on a phone-sized and a desktop-sized window: one stylesheet, readable
// type, nothing wider than the window, every field named by a label tied to it, a focus ring a
// keyboard user can follow, and no script or loading errors. The screenshots are kept for a look.
import assert from 'node:assert/strict';
import {after, before, describe, test} from 'node:test';

import {clientAddress, keepOnFailure, openPage, screenshot} from './support/browser.js';
import {signIn} from './support/sign_in.js';
import {startSite} from './support/site.js';

const accounts = {
  root: {
    email: 'rosa.root@example.com',
    password: 'Root-pass1!',
    role: 'SA',
    first: 'Rosa',
    last: 'Root'
  },
  staff: {
    email: 'sam.staff@example.com',
    password: 'Staff-pass1!',
    role: 'Admin',
    first: 'Sam',
    last: 'Staff'
  },
  customer: {
    email: 'cleo.customer.with.a.long.address@example.com',
    password: 'Customer-pass1!',
    role: 'User',
    first: 'Cleo',
    last: 'Customer'
  },
  typist: {email: 'kit.keys@example.com', password: 'Typist-pass1!', role: 'User', first: 'Kit'},
};

const windows = {
  phone:
      {viewport: {width: 390, height: 844}, isMobile: true, hasTouch: true, deviceScaleFactor: 2},
  desktop: {viewport: {width: 1280, height: 800}},
};

// Pages by who sees them: the address, the account signed in first (none: signed out) and where
// that sign-in starts.
const pages = [
  {name: 'sign-in', target: '/auth/login'},
  {name: 'staff-sign-in', target: '/auth/admin-login'},
  {name: 'not-found', target: '/account/not-found'},
  {name: 'error', target: '/oops/error'},
  {name: 'password-set', target: '/account/reset-success'},
  {name: 'customer-home', target: '/customer/home', as: 'customer', login: '/auth/login'},
  {name: 'customer-login-log', target: '/admin/login-log-list', as: 'customer',
    login: '/auth/login'},
  {name: 'staff-home', target: '/admin/home', as: 'staff', login: '/auth/admin-login'},
  {name: 'user-list', target: '/admin/manage-user', as: 'root', login: '/auth/admin-login'},
  {name: 'add-user', target: '/admin/add-user', as: 'root', login: '/auth/admin-login'},
  {name: 'staff-login-log', target: '/admin/login-log-list', as: 'root',
    login: '/auth/admin-login'},
];

// What a person would stumble on, read from the rendered page in a window `width` pixels wide (a
// phone browser zooms out to fit a page that is too wide, so its own width cannot tell).
function findFaults(width) {
  const faults = [];
  const root = document.documentElement;
  if (root.scrollWidth > width + 1) {
    const wide = [...document.body.querySelectorAll('*')]
                     .filter((element) => element.getBoundingClientRect().right > width + 1)
                     .filter((element) => !element.closest('.table-wrap'))
                     .map((element) => element.id || element.className || element.tagName);
    faults.push(`the page is ${root.scrollWidth}px wide in a ${width}px window: ${
        wide.slice(0, 5).join(', ')}`);
  }
  const sheets = [...document.querySelectorAll('link[rel="stylesheet"]')].map((link) => link.href);
  if (sheets.length !== 1 || !sheets[0].endsWith('/static/css/site.css')) {
    faults.push(`stylesheets: ${JSON.stringify(sheets)}`);
  }
  if (!document.title) faults.push('no title');
  if (document.querySelectorAll('h1').length !== 1) faults.push('not exactly one h1');
  for (const element of document.body.querySelectorAll('p, td, th, label, a, button, li, span')) {
    if (!element.offsetParent || !element.textContent.trim()) continue;
    const size = parseFloat(getComputedStyle(element).fontSize);
    if (size < 12) faults.push(`${size}px text: "${element.textContent.trim().slice(0, 30)}"`);
  }
  const fields = document.querySelectorAll('input:not([type="hidden"]), select, textarea');
  for (const field of fields) {
    const named = (field.labels && [...field.labels].some((label) => label.textContent.trim())) ||
        field.getAttribute('aria-label') || field.getAttribute('aria-labelledby');
    if (!named) faults.push(`a field without a label: ${field.outerHTML.slice(0, 80)}`);
  }
  for (const control of document.querySelectorAll('a, button, input, select')) {
    if (!control.offsetParent) continue;
    const box = control.getBoundingClientRect();
    if ((box.right > width + 1 || box.left < -1) && !control.closest('.table-wrap')) {
      faults.push(`cut off at an edge: ${control.textContent.trim() || control.name}`);
    }
  }
  return faults;
}

// Tabs through the page and notes each control that takes the focus and whether it shows it.
async function tabStops(page) {
  const stops = [];
  for (let i = 0; i < 12; ++i) {
    await page.keyboard.press('Tab');
    const stop = await page.evaluate(() => {
      const element = document.activeElement;
      if (!element || element === document.body) return null;
      const style = getComputedStyle(element);
      const ring = (style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0) ||
          style.boxShadow !== 'none';
      return {
        name: element.getAttribute('aria-label') || element.textContent.trim() || element.name ||
            element.id,
        ring
      };
    });
    if (stop) stops.push(stop);
  }
  return stops;
}

describe('how the pages look', {timeout: 300_000}, () => {
  let server;
  let browser;
  let clients = 100;

  let site;
  before(async () => {
    site = await startSite({name: 'page-look', accounts: Object.values(accounts)});
    ({server, browser} = site);
  });

  after(async () => site?.stop());

  for (const [size, options] of Object.entries(windows)) {
    test(`every page on a ${size}`, async () => {
      const {context, page, problems} =
          await openPage(browser, {...options, extraHTTPHeaders: clientAddress(++clients)});
      const faults = [];
      try {
        await keepOnFailure(page, `look-${size}`, async () => {
          let signedInAs = null;
          for (const {name, target, as, login} of pages) {
            if (as !== signedInAs) {
              await context.clearCookies();
              if (as) await signIn(page, server, accounts[as], login);
              signedInAs = as;
            }
            await page.goto(server.url(target));
            await page.waitForLoadState('networkidle');
            assert.equal(new URL(page.url()).pathname, target, `${name} opened`);
            await screenshot(page, `look-${size}-${name}`);
            for (const fault of await page.evaluate(findFaults, options.viewport.width))
              faults.push(`${name}: ${fault}`);
            const stops = await tabStops(page);
            for (const stop of stops) {
              if (!stop.ring) faults.push(`${name}: no visible focus on "${stop.name}"`);
            }
            // A signed-in page begins with one way past its top bar.
            if (as && stops[0]?.name !== 'Skip to content') {
              faults.push(`${name}: the first stop is "${stops[0]?.name}", not the skip link`);
            }
            if (as && await page.locator('a[href="#content"]').count() !== 1) {
              faults.push(`${name}: not exactly one skip link`);
            }
          }
          assert.deepEqual(faults, []);
          assert.deepEqual(problems, []);
        });
      } finally {
        await context.close();
      }
    });
  }

  test('the sign-in form works from the keyboard alone', async () => {
    const {context, page, problems} =
        await openPage(browser, {...windows.phone, extraHTTPHeaders: clientAddress(++clients)});
    try {
      await keepOnFailure(page, 'keyboard-sign-in', async () => {
        await page.goto(server.url('/auth/login'));
        // The user name field has the focus from the start.
        await page.waitForFunction(() => document.activeElement?.name === 'username');
        await page.keyboard.type(accounts.typist.email);
        await page.keyboard.press('Tab');
        await page.keyboard.type(accounts.typist.password);
        await page.keyboard.press('Enter');
        await page.waitForURL(server.url('/customer/home'));
        await page.waitForLoadState('networkidle');
        assert.deepEqual(problems, []);
      });
    } finally {
      await context.close();
    }
  });
});
