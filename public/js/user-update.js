// The update-user form, sent from the page: a refused save shows the server's messages beside
// their fields and keeps what was typed (the page the server sends back holds the stored values);
// a successful save returns to the user list, which says "Saved". Without script the form posts
// as a plain form.
(function () {
  "use strict";

  const form = document.getElementById("user-update-form");
  if (!form || !window.fetch || !window.DOMParser || !window.Staff) return;
  const message = document.getElementById("user-update-message");
  const button = form.querySelector("button[type=submit]");
  const errors = Staff.fieldErrors(form, message);

  // The list shows this once, when it opens.
  const noticeKey = "tovarel.notice";

  // The messages of the form the server sent back, in its own order.
  function refusals(html) {
    const answer = new DOMParser().parseFromString(html, "text/html");
    return [...answer.querySelectorAll("#user-update-message li")].map((li) => li.textContent.trim());
  }

  function savedNotice() {
    const name = [form.elements.firstname.value, form.elements.lastname.value]
      .filter(Boolean).join(" ");
    return "Saved: the account of " + (name || form.elements.email.value) + " was updated.";
  }

  function showFailure(text) {
    message.replaceChildren(Staff.element("p", text));
    message.hidden = false;
    message.focus();
  }

  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    errors.clear();
    message.hidden = true;
    button.disabled = true;
    const sent = await Staff.postForm(form.action, new FormData(form));
    if (sent.error) {
      button.disabled = false;
      showFailure(sent.error + " Nothing was saved; try again.");
      return;
    }
    const { response, text } = sent;
    if (response.redirected) {
      // Saved, and sent back to the list; any other page (the sign-in page, once the session has
      // ended) is followed without a notice.
      if (new URL(response.url).pathname.endsWith("/admin/manage-user")) {
        try {
          window.sessionStorage.setItem(noticeKey, savedNotice());
        } catch (e) {
          // no storage: the list opens without its notice
        }
      }
      window.location.assign(response.url);
      return;
    }
    button.disabled = false;
    const type = response.headers.get("Content-Type") || "";
    const texts = response.ok && type.startsWith("text/html") ? refusals(text) : [];
    if (texts.length) {
      errors.show(texts);
    } else {
      showFailure("The account was not saved: " +
        (text.trim() || "the server answered HTTP " + response.status + "."));
    }
  });
})();
