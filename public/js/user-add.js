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
  const fieldErrors = Array.from(form.querySelectorAll("[data-error-for]"));

  function clearErrors() {
    for (const node of fieldErrors) {
      node.textContent = "";
      node.hidden = true;
    }
    Staff.showMessage(message, "", "error");
  }

  // Puts each text beside the field it names; the rest goes into the page message.
  function showErrors(texts) {
    const unplaced = [];
    for (const text of texts) {
      const node = fieldErrors.find((n) => text.startsWith(n.dataset.errorFor + " "));
      if (node && node.hidden) {
        node.textContent = text;
        node.hidden = false;
      } else {
        unplaced.push(text);
      }
    }
    if (unplaced.length) Staff.showMessage(message, unplaced.join(" "), "error");
  }

  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    clearErrors();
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
    const errors = result.body && result.body.errors;
    if (Array.isArray(errors)) {
      showErrors(errors);
    } else {
      Staff.showMessage(message, result.error, "error");
    }
  });
})();
