// Signing in as a person does it: the sign-in form filled in and sent from the page.

// Fills in the sign-in form of the open page with the account's e-mail and password and sends it.
export async function submitSignIn(page, {email, password}) {
  await page.getByLabel('Username').fill(email);
  await page.getByLabel('Password').fill(password);
  await page.getByRole('button', {name: 'Sign in'}).click();
}

// Opens the sign-in page at loginPath ('/auth/login' for customers, '/auth/admin-login' for staff),
// signs in as the account and waits for the page the answer leads to, and for that page's own
// requests to end: leaving a home page while it loads its pay history would abort the request.
export async function signIn(page, server, account, loginPath = '/auth/login') {
  await page.goto(server.url(loginPath));
  await Promise.all([page.waitForEvent('load'), submitSignIn(page, account)]);
  await page.waitForLoadState('networkidle');
}

export const pathOf = (page) => new URL(page.url()).pathname;
