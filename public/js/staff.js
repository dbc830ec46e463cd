// Helpers shared by the pages' scripts (the staff pages and the home page's pay history): JSON
// requests and safe table building.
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

  // Fetches a JSON reply; resolves to {ok, body, error}.
  async function request(url, options) {
    const init = Object.assign({ credentials: "same-origin", redirect: "error" }, options || {});
    init.headers = Object.assign(
      { "X-Requested-With": "XMLHttpRequest", Accept: "application/json" },
      init.headers || {});
    let response;
    try {
      response = await fetch(url, init);
    } catch (e) {
      return { ok: false, body: null, error: "The server could not be reached." };
    }
    const body = await readJson(response.clone());
    if (!response.ok) return { ok: false, body, error: await failureText(response, body) };
    return { ok: true, body, error: "" };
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

  // An RFC 3339 time shown in the reader's own time zone; the original text goes into a tooltip.
  function localTime(text) {
    const node = document.createElement("time");
    node.dateTime = text || "";
    // Date parsing accepts at most milliseconds; the server may send up to nanoseconds.
    const when = new Date(String(text || "").replace(/(\.\d{3})\d+/, "$1"));
    if (!text || isNaN(when.getTime()) || when.getUTCFullYear() <= 1) {
      node.textContent = "—";
      return node;
    }
    node.textContent = when.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "medium" });
    node.title = text;
    return node;
  }

  function showMessage(node, text, kind) {
    node.textContent = text;
    node.className = "alert " + (kind === "success" ? "alert-success" : "alert-error");
    node.hidden = !text;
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

  window.Staff = { getJson, postJson, deleteJson, element, localTime, showMessage, labelCells };
})();
