// Debian's Chromium, headless, driven through playwright-core. No browser build is downloaded:
// the executable is the one the system package installs.
import {mkdir} from 'node:fs/promises';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {chromium} from 'playwright-core';

export const chromiumPath = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium';

// Generous limits for a loaded two-core machine and a sanitizer build; they only stop a hung step.
const actionTimeoutMs = 60_000;

export async function launchChromium() {
  // launch() starts every browser with a fresh, temporary user-data-dir.
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// Headers that make a window the n-th client: a front server on the loopback interface (a
// trusted proxy) names the client in "X-Forwarded-For". Each test gets its own, so that the
// sign-in attempt guard keeps the tests apart.
export const clientAddress = (n) => ({'X-Forwarded-For': `198.51.100.${n}`});

// A new browser window with its own cookie jar, and a page in it that records what went wrong
// while loading: failed requests, error answers to the page's own files, and script errors.
// options go to the new context (for example timezoneId and locale).
export async function openPage(browser, options = {}) {
  const context = await browser.newContext({viewport: {width: 1280, height: 800}, ...options});
  context.setDefaultTimeout(actionTimeoutMs);
  context.setDefaultNavigationTimeout(actionTimeoutMs);
  const page = await context.newPage();
  const problems = [];
  page.on(
      'requestfailed',
      (request) => problems.push(`${request.url()} failed: ${request.failure()?.errorText}`),
  );
  page.on('response', (response) => {
    const type = response.request().resourceType();
    if (type !== 'document' && response.status() >= 400) {
      problems.push(`${response.url()} answered ${response.status()}`);
    }
  });
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`script: ${error.message}`));
  return {context, page, problems};
}

// Wraps test bodies so that each runs in a window of its own, opened as a client address of its
// own (handed to the body as `client`) and closed when the body ends. browser() gives the browser,
// which a before hook may start after the tests are declared; options go to openPage.
export function windowPerTest(browser, options = {}) {
  let clients = 0;
  return (body) => async () => {
    const headers = clientAddress(++clients);
    const opened = await openPage(browser(), {...options, extraHTTPHeaders: headers});
    opened.client = headers['X-Forwarded-For'];
    try {
      await body(opened);
    } finally {
      await opened.context.close();
    }
  };
}

// CTest points this into the build directory; by hand the pictures go to the system's temp folder.
export const screenshotDir =
    process.env.E2E_SCREENSHOT_DIR ?? path.join(tmpdir(), 'tovarel-e2e-screenshots');

// The whole page, or with {fullPage: false} what the window shows.
export async function screenshot(page, name, {fullPage = true} = {}) {
  await mkdir(screenshotDir, {recursive: true});
  await page.screenshot({path: path.join(screenshotDir, `${name}.png`), fullPage});
}

// Runs body(page); should it fail, the page as it was then is kept as `${name}-failure.png` beside
// the other screenshots before the failure is passed on.
export async function keepOnFailure(page, name, body) {
  try {
    await body(page);
  } catch (error) {
    await screenshot(page, `${name}-failure`).catch(() => {});
    throw error;
  }
}
