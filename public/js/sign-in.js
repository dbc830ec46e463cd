// The sign-in form, sent from the page. Success goes on to the page the server leads to. A form
// the server gives back (a wrong password, the device limit) keeps what was typed and shows the
// server's message where the form is; a refusal the server answers in plain text (too many
// attempts from this address, an expired form) is shown in this page with when signing in works
// again and a way back. Without script the form posts as a plain form.
(function () {
  "use strict";

  const form = document.getElementById("sign-in-form");
  if (!form || !window.fetch || !window.DOMParser || !window.Staff) return;
  const feedback = document.getElementById("sign-in-feedback");
  const fields = document.getElementById("sign-in-fields");
  const username = form.elements.username;
  const password = form.elements.password;

  const timeFormat = new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit" });

  function setBusy(busy) {
    form.setAttribute("aria-busy", busy ? "true" : "false");
    for (const button of form.querySelectorAll("button")) button.disabled = busy;
  }

  function markFields(invalid) {
    for (const field of [username, password]) {
      const failed = invalid.includes(field);
      field.setAttribute("aria-invalid", failed ? "true" : "false");
      if (failed) {
        field.setAttribute("aria-describedby", "sign-in-error");
      } else {
        field.removeAttribute("aria-describedby");
      }
    }
  }

  // The form the server rendered again: its message and, past the device limit, its offer to
  // sign out the other devices. The fields keep what was typed.
  function adopt(html) {
    const answer = new DOMParser().parseFromString(html, "text/html");
    const message = answer.getElementById("sign-in-feedback");
    feedback.replaceChildren(...(message ? [...message.childNodes] : []));
    document.getElementById("sign-out-others")?.remove();
    const offer = answer.getElementById("sign-out-others");
    if (offer) {
      fields.append(offer);
      markFields([]);
      offer.querySelector("button").focus();
      return;
    }
    const empty = [username, password].filter((field) => !field.value);
    if (empty.length) {
      markFields(empty);
      empty[0].focus();
      return;
    }
    // A refused user name or password: the password is typed again.
    password.value = "";
    markFields([username, password]);
    password.focus();
  }

  // The message box of the form: the first line the refusal, the others what it means here.
  function alertOf(text, ...details) {
    const alert = Staff.element("div", null, "alert alert-error");
    alert.setAttribute("role", "alert");
    alert.id = "sign-in-error";
    alert.append(Staff.element("p", text),
      ...details.map((detail) => Staff.element("p", detail, "alert-detail")));
    return alert;
  }

  function inMinutes(seconds) {
    const minutes = Math.ceil(seconds / 60);
    return minutes <= 1 ? "in about a minute" : "in about " + minutes + " minutes";
  }

  // A plain-text refusal: the server's own words, what they mean here, and a way back.
  function refuse(response, text) {
    const details = [];
    if (response.status === 429) {
      const seconds = parseInt(response.headers.get("Retry-After") || "", 10);
      if (seconds > 0) {
        const at = new Date(Date.now() + seconds * 1000);
        details.push("Signing in from this address works again at " + timeFormat.format(at) +
          " (" + inMinutes(seconds) + ").");
      }
    } else if (response.status === 403) {
      details.push("This sign-in form has expired. Go back to sign in to get a fresh one.");
    }
    const back = Staff.element("a", "Back to sign in", "button button-ghost button-block");
    back.href = window.location.pathname;
    feedback.replaceChildren(
      alertOf(text || "Signing in failed (HTTP " + response.status + ").", ...details), back);
    fields.hidden = true;
    back.focus();
  }

  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    // Read before the buttons are disabled: a disabled submit button sends no field.
    const data = new FormData(form, event.submitter);
    feedback.replaceChildren();
    setBusy(true);
    const sent = await Staff.postForm(form.action || window.location.href, data);
    if (sent.error) {
      setBusy(false);
      feedback.replaceChildren(alertOf(sent.error + " Check your connection and try again."));
      return;
    }
    const { response, text } = sent;
    if (response.redirected) {
      window.location.assign(response.url);
      return;
    }
    setBusy(false);
    const type = response.headers.get("Content-Type") || "";
    if (response.ok && type.startsWith("text/html")) {
      adopt(text);
    } else {
      refuse(response, text.trim());
    }
  });
})();
