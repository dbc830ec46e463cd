// The user list: loads every account, filters it as the administrator types, and offers the
// account actions.
(function () {
  "use strict";

  const page = document.getElementById("user-list");
  if (!page) return;
  const base = page.dataset.basePath || "/";
  const csrf = page.dataset.csrfToken || "";
  const rows = document.getElementById("user-rows");
  const empty = document.getElementById("user-empty");
  const count = document.getElementById("user-count");
  const search = document.getElementById("user-search");
  const message = document.getElementById("user-list-message");
  let users = [];

  function fullName(user) {
    return [user.firstname, user.lastname].filter(Boolean).join(" ");
  }

  function matches(user, words) {
    const haystack = [fullName(user), user.email, user.username, user.role, user.status]
      .join(" ").toLowerCase();
    return words.every((word) => haystack.includes(word));
  }

  function statusBadge(status) {
    const known = ["Draft", "Pending", "Active", "Locked", "Deleted"];
    const kind = known.includes(status) ? status.toLowerCase() : "other";
    return Staff.element("span", status || "—", "pill pill-" + kind);
  }

  function actionLink(text, href, label) {
    const link = Staff.element("a", text, "button button-small button-ghost");
    link.href = href;
    link.setAttribute("aria-label", label);
    return link;
  }

  function actionButton(text, label, className, onClick) {
    const button = Staff.element("button", text, "button button-small " + className);
    button.type = "button";
    button.setAttribute("aria-label", label);
    button.addEventListener("click", () => onClick(button));
    return button;
  }

  async function invite(user, button) {
    button.disabled = true;
    const result = await Staff.postJson(base + "admin/invite-user", { id: user.id }, csrf);
    button.disabled = false;
    Staff.showMessage(message, result.ok
      ? "An activation e-mail is on its way to " + user.email + "."
      : "The invitation could not be sent: " + result.error, result.ok ? "success" : "error");
  }

  async function remove(user, button) {
    const who = fullName(user) || user.email;
    if (!window.confirm("Delete the account of " + who + " (" + user.email + ")? This cannot be undone.")) {
      return;
    }
    button.disabled = true;
    const result = await Staff.postJson(base + "admin/delete-user", { id: user.id }, csrf);
    button.disabled = false;
    if (!result.ok) {
      Staff.showMessage(message, "The account could not be deleted: " + result.error, "error");
      return;
    }
    Staff.showMessage(message, "The account of " + who + " was deleted.", "success");
    load();
  }

  function row(user) {
    const tr = document.createElement("tr");
    const who = fullName(user) || user.email;
    tr.appendChild(Staff.element("td", fullName(user) || "—"));
    tr.appendChild(Staff.element("td", user.email, "email"));
    tr.appendChild(Staff.element("td", user.role));
    const status = Staff.element("td");
    status.appendChild(statusBadge(user.status));
    tr.appendChild(status);
    const created = Staff.element("td");
    created.appendChild(Staff.localTime(user.date_created));
    tr.appendChild(created);

    const cell = Staff.element("td");
    const actions = Staff.element("div", null, "actions");
    cell.appendChild(actions);
    const id = encodeURIComponent(user.id);
    actions.appendChild(actionLink("Edit", base + "admin/update-user?id=" + id, "Edit " + who));
    actions.appendChild(actionLink("Login log", base + "admin/login-log-list?id=" + id,
      "Login log of " + who));
    actions.appendChild(actionButton("Invite", "Send the activation e-mail to " + who,
      "button-ghost", (button) => invite(user, button)));
    actions.appendChild(actionButton("Delete", "Delete " + who, "button-danger",
      (button) => remove(user, button)));
    tr.appendChild(cell);
    return tr;
  }

  function render() {
    const words = search.value.trim().toLowerCase().split(/\s+/).filter(Boolean);
    const shown = users.filter((user) => matches(user, words));
    rows.replaceChildren(...shown.map(row));
    Staff.labelCells(rows);
    count.textContent = shown.length === users.length
      ? users.length + (users.length === 1 ? " account" : " accounts")
      : shown.length + " of " + users.length + " accounts";
    empty.hidden = shown.length > 0;
    empty.textContent = users.length === 0 ? "There are no accounts yet." : "No account matches your search.";
  }

  async function load() {
    empty.hidden = false;
    empty.textContent = "Loading accounts…";
    const result = await Staff.getJson(base + "admin/get-all-user");
    if (!result.ok) {
      users = [];
      rows.replaceChildren();
      empty.textContent = "The accounts could not be loaded: " + result.error;
      count.textContent = "";
      return;
    }
    users = (result.body && result.body.data) || [];
    render();
  }

  search.addEventListener("input", render);
  load();
})();
