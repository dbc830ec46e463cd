// The add-user form: posts the account as JSON with the CSRF header and shows the messages that
// come back beside their fields (each message begins with the name of its field).
(function () {
  "use strict";

  const page = document.getElementById("user-add");
  if (!page) return;
  const base = page.dataset.basePath || "/";
  const csrf = page.dataset.csrfToken || "";
  const form = document.getElementById("user-add-form");
  const message = document.getElementById("user-add-message");
  const button = form.querySelector("button[type=submit]");
  const errors = Staff.fieldErrors(form, message);

  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    errors.clear();
    const data = new FormData(form);
    const payload = {};
    for (const name of ["firstname", "lastname", "email", "role", "password"]) {
      payload[name] = String(data.get(name) || "");
    }
    button.disabled = true;
    const result = await Staff.postJson(base + "admin/add-user", payload, csrf);
    button.disabled = false;
    if (result.ok) {
      form.reset();
      Staff.showMessage(message, "The account of " + payload.email +
        " was added and its activation e-mail sent.", "success");
      return;
    }
    const texts = result.body && result.body.errors;
    if (Array.isArray(texts)) {
      errors.show(texts);
    } else {
      Staff.showMessage(message, result.error, "error");
      message.focus();
    }
  });
})();
