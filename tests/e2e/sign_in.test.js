// Signing in and out as a person does it: in headless Chromium, against the real server.
import assert from 'node:assert/strict';
import {after, before, describe, test} from 'node:test';

import {screenshot, windowPerTest} from './support/browser.js';
import {pathOf, signInAnswered, submitSignIn} from './support/sign_in.js';
import {startSite} from './support/site.js';

const accounts = {
  customer: {
    email: 'ada.customer@example.com',
    password: 'Customer-pass1!',
    role: 'User',
    first: 'Ada',
    last: 'Lovelace',
  },
  staff: {email: 'grace.staff@example.com', password: 'Staff-pass1!', role: 'Admin', first: 'Grace'},
  draft: {
    email: 'dora.draft@example.com',
    password: 'Draft-pass1!',
    role: 'User',
    first: 'Dora',
    status: 'Draft',
  },
};

async function sessionCookie(context) {
  return (await context.cookies()).find((cookie) => cookie.name === 'session_id');
}

describe('signing in with a browser', {timeout: 600_000}, () => {
  let server;
  let browser;

  const withPage = windowPerTest(() => browser);

  let site;
  before(async () => {
    site = await startSite({name: 'sign-in', accounts: Object.values(accounts)});
    ({server, browser} = site);
  });

  after(async () => site?.stop());

  test(
      'the site address leads to the customer sign-in form',
      withPage(async ({page, problems}) => {
        await page.goto(server.url('/'));
        assert.equal(pathOf(page), '/auth/login');
        assert.equal(await page.title(), 'Login · Tovarel');
        assert.equal(await page.getByRole('heading', {level: 1}).textContent(), 'Sign in');
        assert.equal(await page.getByLabel('Username').getAttribute('type'), 'text');
        assert.equal(await page.getByLabel('Password').getAttribute('type'), 'password');
        assert.ok(await page.getByRole('button', {name: 'Sign in'}).isVisible());
        assert.equal(
            await page.getByRole('link', {name: 'Staff sign in'}).getAttribute('href'),
            '/auth/admin-login');
        assert.equal(await page.getByRole('alert').count(), 0, 'a fresh form shows no error');
        const styleRules = await page.evaluate(
            () => [...document.styleSheets].reduce(
                (count, sheet) => count + sheet.cssRules.length, 0),
        );
        assert.ok(styleRules > 0, 'the stylesheet is loaded');
        assert.deepEqual(problems, []);
        await screenshot(page, 'sign-in');
      }),
  );

  test(
      'a form with an empty field is not signed in',
      withPage(async ({page}) => {
        await page.goto(server.url('/auth/login'));
        await page.getByRole('button', {name: 'Sign in'}).click();
        assert.equal(
            await page.getByLabel('Username').evaluate((input) => input.validity.valueMissing),
            true);
        assert.equal(
            await page.getByRole('alert').count(), 0,
            'the browser keeps an empty form from being sent');

        // A browser that does not check required fields sends the form anyway: the server refuses.
        const cases = [
          {email: '', password: ''},
          {email: accounts.customer.email, password: ''},
          {email: '', password: accounts.customer.password},
        ];
        for (const fields of cases) {
          await page.goto(server.url('/auth/login'));
          await page.locator('form').evaluate((form) => {
            form.noValidate = true;
          });
          await submitSignIn(page, fields);
          await signInAnswered(page, '/auth/login');
          assert.equal(
              await page.getByRole('alert').textContent(),
              'Username and password cannot be empty',
              JSON.stringify(fields),
          );
          assert.equal(pathOf(page), '/auth/login');
        }
        assert.equal(await sessionCookie(page.context()), undefined);
      }),
  );

  test(
      'a wrong password is refused with one message for every failure',
      withPage(async ({page}) => {
        for (const fields
                 of [{email: accounts.customer.email, password: 'not-the-password'},
                     {email: 'nobody@example.com', password: accounts.customer.password},
        ]) {
          await page.goto(server.url('/auth/login'));
          await submitSignIn(page, fields);
          await signInAnswered(page, '/auth/login');
          assert.equal(
              await page.getByRole('alert').textContent(), 'Invalid login', JSON.stringify(fields));
          // The user name stays for the next try; the password is typed again, and has the focus.
          assert.equal(await page.getByLabel('Username').inputValue(), fields.email);
          assert.equal(await page.getByLabel('Password').inputValue(), '');
          assert.equal(
              await page.evaluate(() => document.activeElement?.name), 'password');
          assert.equal(pathOf(page), '/auth/login');
        }
        await screenshot(page, 'sign-in-refused');
        assert.equal(await sessionCookie(page.context()), undefined);
      }),
  );

  test(
      'a form whose token has gone says so in the page and offers a fresh one',
      withPage(async ({page, problems}) => {
        await page.goto(server.url('/auth/login'));
        // The browser lost the form's cookie since the form was served (a cleared history, say).
        await page.evaluate(() => {
          document.cookie = 'csrf_token=; Max-Age=0; Path=/';
        });
        await submitSignIn(page, accounts.customer);
        await signInAnswered(page, '/auth/login');
        assert.deepEqual(await page.locator('#sign-in-error p').allTextContents(), [
          'Invalid CSRF token',
          'This sign-in form has expired. Go back to sign in to get a fresh one.',
        ]);
        await screenshot(page, 'sign-in-expired-form');
        await page.getByRole('link', {name: 'Back to sign in'}).click();
        await submitSignIn(page, accounts.customer);
        await page.waitForURL(server.url('/customer/home'));
        assert.deepEqual(
            problems.filter((problem) => !/(status of|answered) 403/.test(problem)), []);
      }),
  );

  test(
      'a customer signs in, sees their home page, signs out and is then kept out',
      withPage(async ({page, problems}) => {
        const {email} = accounts.customer;
        await page.goto(server.url('/'));
        await submitSignIn(page, accounts.customer);
        await page.waitForURL(server.url('/customer/home'));

        assert.equal(await page.title(), 'Home · Tovarel');
        assert.equal(
            await page.getByRole('heading', {level: 1}).textContent(), `Welcome, ${email}`);
        assert.equal(await page.locator('.account-name').textContent(), `Signed in as ${email}`);
        const cookie = await sessionCookie(page.context());
        assert.ok(cookie, 'the browser kept the session cookie');
        assert.match(cookie.value, /^[0-9a-f]{64}$/);
        assert.deepEqual(
            [cookie.secure, cookie.httpOnly, cookie.sameSite, cookie.path],
            [true, true, 'Lax', '/']);
        assert.deepEqual(problems, []);
        await screenshot(page, 'customer-home');

        await page.getByRole('link', {name: 'Sign out'}).click();
        await page.waitForURL(server.url('/auth/login'));
        assert.equal(await page.getByRole('heading', {level: 1}).textContent(), 'Sign in');

        await page.goto(server.url('/customer/home'));
        assert.equal(
            pathOf(page), '/auth/login', 'the signed-out session no longer opens the home page');
      }),
  );

  test(
      'staff sign in at the staff address and see the staff home',
      withPage(async ({page, problems}) => {
        await page.goto(server.url('/auth/admin-login'));
        assert.equal(await page.getByRole('heading', {level: 1}).textContent(), 'Staff sign in');
        await submitSignIn(page, accounts.staff);
        await page.waitForURL(server.url('/admin/home'));

        assert.equal(await page.title(), 'Welcome · Tovarel Staff');
        assert.equal(await page.getByRole('heading', {level: 1}).textContent(), 'Staff home');
        // The top bar says who is signed in, and as what.
        assert.equal(
            (await page.locator('.account-name').textContent()).replace(/\s+/g, ' ').trim(),
            `Signed in as ${accounts.staff.email} Administrator`);
        assert.deepEqual(problems, []);
        await screenshot(page, 'staff-home');

        await page.getByRole('link', {name: 'Sign out'}).click();
        await page.waitForURL(server.url('/auth/admin-login'));
        await page.goto(server.url('/admin/home'));
        assert.equal(
            pathOf(page), '/auth/admin-login',
            'the signed-out session no longer opens the staff home');
      }),
  );

  test(
      'an account still in draft is sent to set its password, not signed in',
      withPage(async ({page}) => {
        await page.goto(server.url('/auth/login'));
        // The password page may send the browser on, so follow every page the window is sent to.
        const visited = [];
        page.on('request', (request) => {
          if (request.isNavigationRequest()) visited.push(request.url());
        });
        const [answer] = await Promise.all([
          page.waitForResponse((response) => response.request().method() === 'POST'),
          submitSignIn(page, accounts.draft),
        ]);
        assert.equal(answer.status(), 303);
        const prefix = server.url('/account/reset-password?id=');
        await page.waitForURL((url) => url.href.startsWith(prefix));
        const target = visited.find((url) => url.startsWith(prefix));
        assert.ok(target, `the browser was sent to ${prefix}: ${JSON.stringify(visited)}`);
        assert.match(
            target.slice(prefix.length), /^[A-Za-z0-9_-]{86}$/, 'the sealed id needs no escaping');
        assert.equal(await sessionCookie(page.context()), undefined);
      }),
  );
});
