// Signing in as a person does it: the sign-in form filled in and sent from the page.

// Fills in the sign-in form of the open page with the account's e-mail and password and sends it.
// button: the name of the submit button to press.
export async function submitSignIn(page, {email, password}, button = 'Sign in') {
  await page.getByLabel('Username').fill(email);
  await page.getByLabel('Password').fill(password);
  await page.getByRole('button', {name: button, exact: true}).click();
}

// Resolves once the sign-in form has its answer: the page the server leads to, or the refusal the
// sign-in page shows in place (its script sends the form and clears the old message at once).
export async function signInAnswered(page, loginPath) {
  await Promise.race([
    page.waitForURL((url) => url.pathname !== loginPath),
    page.locator('#sign-in-error').waitFor(),
  ]);
  await page.waitForLoadState('networkidle');
}

// Opens the sign-in page at loginPath ('/auth/login' for customers, '/auth/admin-login' for staff),
// signs in as the account and waits for the answer and for the page's own requests to end: leaving
// a home page while it loads its pay history would abort the request.
export async function signIn(page, server, account, loginPath = '/auth/login') {
  await page.goto(server.url(loginPath));
  await submitSignIn(page, account);
  await signInAnswered(page, loginPath);
}

// The text of the refusal the sign-in page shows, one line for each of its paragraphs.
export async function signInRefusal(page) {
  return page.locator('#sign-in-error p').allTextContents();
}

export const pathOf = (page) => new URL(page.url()).pathname;
