// The password forms: a confirmation that differs from the password is shown beside the
// confirmation field, and the form is not sent until the two agree.
(function () {
  "use strict";

  const confirmation = document.querySelector('input[name="password2"]');
  if (!confirmation) return;
  const form = confirmation.form;
  const password = form.elements.password;
  const error = document.getElementById("password-mismatch");

  function showMismatch(shown) {
    error.hidden = !shown;
    confirmation.setAttribute("aria-invalid", shown ? "true" : "false");
  }

  form.addEventListener("submit", (event) => {
    if (confirmation.value === password.value) return;
    event.preventDefault();
    showMismatch(true);
    confirmation.focus();
  });
  // Once shown, the message goes as soon as the two agree.
  for (const field of [password, confirmation]) {
    field.addEventListener("input", () => {
      if (!error.hidden && confirmation.value === password.value) showMismatch(false);
    });
  }
})();
