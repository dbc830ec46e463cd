// Helpers shared by the pages' scripts (the staff pages, the home page's pay history, the sign-in
// form): JSON requests, cookies, and safe element and table building.
(function () {
  "use strict";

  // The JSON body of a reply, or null when it is not JSON.
  async function readJson(response) {
    const type = response.headers.get("Content-Type") || "";
    if (!type.startsWith("application/json")) return null;
    try {
      return await response.json();
    } catch (e) {
      return null;
    }
  }

  // A readable text for a failed reply: the JSON "errors" (a list or one text), or the plain
  // text the server sent.
  async function failureText(response, body) {
    if (response.status === 401) return "Your session has ended. Sign in again to continue.";
    if (body && Array.isArray(body.errors)) return body.errors.join(" ");
    if (body && typeof body.errors === "string") return body.errors;
    if (body && typeof body.message === "string") return body.message;
    if (typeof body === "string" && body) return body;
    const text = body ? "" : (await response.text().catch(() => "")).trim();
    return text || "The request failed (HTTP " + response.status + ").";
  }

  // The value of a cookie the page may read ("csrf_token"), or "".
  function cookie(name) {
    for (const part of document.cookie.split(";")) {
      const at = part.indexOf("=");
      if (at > 0 && part.slice(0, at).trim() === name) {
        return decodeURIComponent(part.slice(at + 1).trim());
      }
    }
    return "";
  }

  // Sends a form's fields as the browser would (an url-encoded POST whose redirects are followed),
  // its "csrf_token" set to the cookie's token, which another page may have renewed since this one
  // was served. Resolves to {response, text}, or to {error} when the server could not be reached.
  async function postForm(url, data) {
    const token = cookie("csrf_token");
    if (token && data.has("csrf_token")) data.set("csrf_token", token);
    try {
      const response = await fetch(url, {
        method: "POST",
        body: new URLSearchParams(data),
        credentials: "same-origin",
      });
      return { response, text: await response.text() };
    } catch (e) {
      return { error: "The server could not be reached." };
    }
  }

  // Fetches a JSON reply; resolves to {ok, status, body, error}.
  async function request(url, options) {
    const init = Object.assign({ credentials: "same-origin", redirect: "error" }, options || {});
    init.headers = Object.assign(
      { "X-Requested-With": "XMLHttpRequest", Accept: "application/json" },
      init.headers || {});
    let response;
    try {
      response = await fetch(url, init);
    } catch (e) {
      return { ok: false, status: 0, body: null, error: "The server could not be reached." };
    }
    const status = response.status;
    const body = await readJson(response.clone());
    if (!response.ok) return { ok: false, status, body, error: await failureText(response, body) };
    return { ok: true, status, body, error: "" };
  }

  function getJson(url) {
    return request(url, { method: "GET" });
  }

  function postJson(url, payload, csrfToken) {
    return request(url, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-CSRF-Token": csrfToken },
      body: JSON.stringify(payload),
    });
  }

  function deleteJson(url, csrfToken) {
    return request(url, { method: "DELETE", headers: { "X-CSRF-Token": csrfToken } });
  }

  // An element with text content (never parsed as HTML).
  function element(tag, text, className) {
    const node = document.createElement(tag);
    if (text !== undefined && text !== null) node.textContent = String(text);
    if (className) node.className = className;
    return node;
  }

  // An RFC 3339 time shown in the reader's own time zone (the date alone when dateOnly); the
  // original text goes into a tooltip.
  function localTime(text, dateOnly) {
    const node = document.createElement("time");
    node.dateTime = text || "";
    // Date parsing accepts at most milliseconds; the server may send up to nanoseconds.
    const when = new Date(String(text || "").replace(/(\.\d{3})\d+/, "$1"));
    if (!text || isNaN(when.getTime()) || when.getUTCFullYear() <= 1) {
      node.textContent = "—";
      return node;
    }
    node.textContent = dateOnly
      ? when.toLocaleDateString(undefined, { dateStyle: "medium" })
      : when.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "medium" });
    node.title = dateOnly ? when.toLocaleString() : text;
    return node;
  }

  function showMessage(node, text, kind) {
    node.textContent = text;
    node.className = "alert " + (kind === "success" ? "alert-success" : "alert-error");
    node.hidden = !text;
  }

  // The messages of a form that come back from the server, each beginning with the name of its
  // field ("Email is already in use"): each goes beside its field (an element with
  // data-error-for="Email" inside the field's label), the field is marked invalid for screen
  // readers and tied to its message, and the first failed field takes the focus. Messages that
  // name no field go to the page message `general`.
  function fieldErrors(form, general) {
    const slots = [...form.querySelectorAll("[data-error-for]")];
    const control = (slot) => slot.closest(".field").querySelector("input, select, textarea");

    function clear() {
      for (const slot of slots) {
        slot.textContent = "";
        slot.hidden = true;
        const field = control(slot);
        field.removeAttribute("aria-invalid");
        const rest = (field.getAttribute("aria-describedby") || "").split(" ")
          .filter((id) => id && id !== slot.id);
        if (rest.length) field.setAttribute("aria-describedby", rest.join(" "));
        else field.removeAttribute("aria-describedby");
      }
      if (general) showMessage(general, "", "error");
    }

    function show(texts) {
      const unplaced = [];
      for (const text of texts) {
        const slot = slots.find((s) => text.startsWith(s.dataset.errorFor + " "));
        if (!slot || !slot.hidden) {
          unplaced.push(text);
          continue;
        }
        slot.textContent = text;
        slot.hidden = false;
        const field = control(slot);
        field.setAttribute("aria-invalid", "true");
        const described = (field.getAttribute("aria-describedby") || "").split(" ").filter(Boolean);
        field.setAttribute("aria-describedby", [...described, slot.id].join(" "));
      }
      if (unplaced.length && general) showMessage(general, unplaced.join(" "), "error");
      const first = slots.find((slot) => !slot.hidden);
      if (first) control(first).focus();
      else if (unplaced.length && general) general.focus();
    }

    return { clear, show };
  }

  // Gives each cell of the table body the name of its column, which narrow windows show beside
  // the value once the rows are stacked.
  function labelCells(tbody) {
    const table = tbody.closest("table");
    const names = table ? [...table.querySelectorAll("thead th")].map((th) => th.textContent.trim()) : [];
    for (const row of tbody.rows) {
      [...row.cells].forEach((cell, i) => {
        if (names[i]) cell.dataset.label = names[i];
      });
    }
  }

  window.Staff = {
    getJson, postJson, deleteJson, postForm, cookie, element, localTime, showMessage, labelCells,
    fieldErrors,
  };
})();
