// The password forms of the activation and reset links. A confirmation that differs from the
// password is shown beside the confirmation field, and the form is not sent until the two agree.
// The form is sent from the page: a refusal, which the server answers in plain text, is shown
// beside the field it is about (or above the form when it is about the link), with the field
// marked for screen readers and focused; success follows the server to the next page. Without
// script the form posts as a plain form.
(function () {
  "use strict";

  const confirmation = document.querySelector('input[name="password2"]');
  if (!confirmation || !window.fetch || !window.Staff) return;
  const form = confirmation.form;
  const password = form.elements.password;
  const mismatch = document.getElementById("password-mismatch");
  const problem = document.getElementById("password-problem");
  const general = document.getElementById("password-form-message");
  const button = form.querySelector("button[type=submit]");

  function show(field, node, text) {
    node.textContent = text || node.textContent;
    node.hidden = !text;
    field.setAttribute("aria-invalid", text ? "true" : "false");
  }

  function clear() {
    show(password, problem, "");
    show(confirmation, mismatch, "");
    general.hidden = true;
  }

  function showMismatch(shown) {
    show(confirmation, mismatch, shown ? "Password and confirm password do not match" : "");
  }

  // Where the server's refusal belongs.
  function refuse(text) {
    if (/confirm password/.test(text)) {
      const field = !password.value ? password : confirmation;
      show(field, field === password ? problem : mismatch, text);
      field.focus();
      return;
    }
    if (/password/i.test(text)) {
      let shown = text;
      if (new TextEncoder().encode(password.value).length > 72) {
        shown += ": a password can be at most 72 bytes long.";
      }
      show(password, problem, shown);
      password.focus();
      return;
    }
    general.textContent = text;
    general.hidden = false;
    general.focus();
  }

  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    clear();
    if (confirmation.value !== password.value) {
      showMismatch(true);
      confirmation.focus();
      return;
    }
    button.disabled = true;
    const sent = await Staff.postForm(form.action, new FormData(form));
    if (sent.error) {
      button.disabled = false;
      refuse(sent.error + " Nothing was changed; try again.");
      return;
    }
    const { response, text } = sent;
    if (response.redirected) {
      window.location.assign(response.url);
      return;
    }
    button.disabled = false;
    refuse(text.trim() || "The password was not set (HTTP " + response.status + ").");
  });
  // Once shown, the mismatch goes as soon as the two agree.
  for (const field of [password, confirmation]) {
    field.addEventListener("input", () => {
      if (!mismatch.hidden && confirmation.value === password.value) showMismatch(false);
    });
  }
})();
