// The user list: loads every account once, then filters, sorts and pages it in the page as the
// administrator types and clicks, and offers the account actions. Invite is offered to accounts
// still waiting for their activation (Draft, Pending); deleting asks first, and asks with a
// warning of its own when the account is the administrator's own.
(function () {
  "use strict";

  const page = document.getElementById("user-list");
  if (!page) return;
  const base = page.dataset.basePath || "/";
  const csrf = page.dataset.csrfToken || "";
  const ownId = page.dataset.userId || "";
  const rows = document.getElementById("user-rows");
  const empty = document.getElementById("user-empty");
  const count = document.getElementById("user-count");
  const search = document.getElementById("user-search");
  const message = document.getElementById("user-list-message");
  const pager = {
    nav: document.getElementById("user-pager"),
    prev: document.getElementById("user-prev"),
    next: document.getElementById("user-next"),
    position: document.getElementById("user-page"),
    size: document.getElementById("user-page-size"),
  };
  const headers = [...page.querySelectorAll("th[data-sort]")];
  const dialog = {
    node: document.getElementById("user-delete-dialog"),
    text: document.getElementById("user-delete-text"),
    self: document.getElementById("user-delete-self"),
    title: document.getElementById("user-delete-title"),
  };

  let users = [];
  let sort = { key: "", ascending: true };  // no key: the server's order
  let pageIndex = 0;

  // The user update page leaves a notice for the list it returns to.
  const noticeKey = "tovarel.notice";

  function fullName(user) {
    return [user.firstname, user.lastname].filter(Boolean).join(" ");
  }

  function nameOf(user) {
    return fullName(user) || user.email;
  }

  function matches(user, words) {
    const haystack = [fullName(user), user.email, user.username, user.role, user.status]
      .join(" ").toLowerCase();
    return words.every((word) => haystack.includes(word));
  }

  const sortKeys = {
    name: (user) => fullName(user).toLowerCase(),
    email: (user) => String(user.email || "").toLowerCase(),
    role: (user) => String(user.role || "").toLowerCase(),
    status: (user) => String(user.status || "").toLowerCase(),
    created: (user) => Date.parse(String(user.date_created || "").replace(/(\.\d{3})\d+/, "$1")) || 0,
  };

  function compare(a, b) {
    if (typeof a === "string") return a.localeCompare(b);
    return a < b ? -1 : a > b ? 1 : 0;
  }

  function sorted(list) {
    if (!sort.key) return list;
    const key = sortKeys[sort.key];
    const direction = sort.ascending ? 1 : -1;
    return list
      .map((user, i) => ({ user, i, value: key(user) }))
      .sort((a, b) => direction * compare(a.value, b.value) || a.i - b.i)
      .map((entry) => entry.user);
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

  // Resolves to true when the administrator confirms the deletion in the dialog.
  function askToDelete(user) {
    const own = user.id === ownId;
    dialog.title.textContent = own ? "Delete your own account?" : "Delete this account?";
    dialog.text.textContent = "The account of " + nameOf(user) + " (" + user.email +
      ") is deleted. This cannot be undone.";
    dialog.self.hidden = !own;
    dialog.node.returnValue = "";
    dialog.node.showModal();
    return new Promise((resolve) => {
      dialog.node.addEventListener("close", () => resolve(dialog.node.returnValue === "delete"),
        { once: true });
    });
  }

  async function remove(user, button) {
    if (!await askToDelete(user)) {
      button.focus();
      return;
    }
    button.disabled = true;
    const result = await Staff.postJson(base + "admin/delete-user", { id: user.id }, csrf);
    button.disabled = false;
    if (!result.ok) {
      Staff.showMessage(message, "The account could not be deleted: " + result.error, "error");
      return;
    }
    if (user.id === ownId) {
      // The account's sessions ended with it.
      window.location.assign(base + "auth/admin-login");
      return;
    }
    Staff.showMessage(message, "The account of " + nameOf(user) + " was deleted.", "success");
    load();
  }

  function row(user) {
    const tr = document.createElement("tr");
    const who = nameOf(user);
    tr.appendChild(Staff.element("td", fullName(user) || "—"));
    // An address that must wrap does so after its "@" first.
    const email = Staff.element("td", null, "email");
    const at = String(user.email || "").lastIndexOf("@");
    if (at > 0) {
      email.append(user.email.slice(0, at + 1), document.createElement("wbr"), user.email.slice(at + 1));
    } else {
      email.textContent = user.email || "";
    }
    if (user.username && user.username !== user.email) {
      email.appendChild(Staff.element("span", "Signs in as " + user.username, "sign-in-name"));
    }
    tr.appendChild(email);
    tr.appendChild(Staff.element("td", user.role));
    const status = Staff.element("td");
    status.appendChild(statusBadge(user.status));
    tr.appendChild(status);
    const created = Staff.element("td");
    created.appendChild(Staff.localTime(user.date_created, true));
    tr.appendChild(created);

    const cell = Staff.element("td", null, "actions-cell");
    const actions = Staff.element("div", null, "actions");
    cell.appendChild(actions);
    const id = encodeURIComponent(user.id);
    actions.appendChild(actionLink("Edit", base + "admin/update-user?id=" + id, "Edit " + who));
    actions.appendChild(actionLink("Login log", base + "admin/login-log-list?id=" + id,
      "Login log of " + who));
    if (user.status === "Draft" || user.status === "Pending") {
      actions.appendChild(actionButton("Invite", "Send the activation e-mail to " + who,
        "button-ghost", (button) => invite(user, button)));
    }
    actions.appendChild(actionButton("Delete", "Delete " + who, "button-danger",
      (button) => remove(user, button)));
    tr.appendChild(cell);
    return tr;
  }

  function showSort() {
    for (const th of headers) {
      if (th.dataset.sort === sort.key) {
        th.setAttribute("aria-sort", sort.ascending ? "ascending" : "descending");
      } else {
        th.removeAttribute("aria-sort");
      }
    }
  }

  function render() {
    const words = search.value.trim().toLowerCase().split(/\s+/).filter(Boolean);
    const shown = sorted(users.filter((user) => matches(user, words)));
    const size = Number(pager.size.value) || 25;
    const pages = Math.max(1, Math.ceil(shown.length / size));
    pageIndex = Math.min(Math.max(pageIndex, 0), pages - 1);
    const first = pageIndex * size;
    const slice = shown.slice(first, first + size);

    rows.replaceChildren(...slice.map(row));
    Staff.labelCells(rows);
    showSort();
    count.textContent = shown.length === users.length
      ? users.length + (users.length === 1 ? " account" : " accounts")
      : shown.length + " of " + users.length + " accounts";
    empty.hidden = shown.length > 0;
    empty.textContent = users.length === 0 ? "There are no accounts yet." : "No account matches your search.";
    pager.nav.hidden = shown.length <= Number(pager.size.options[0].value);
    pager.position.textContent = "Page " + (pageIndex + 1) + " of " + pages + " · accounts " +
      (shown.length ? first + 1 : 0) + "–" + (first + slice.length);
    pager.prev.disabled = pageIndex === 0;
    pager.next.disabled = pageIndex >= pages - 1;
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

  for (const th of headers) {
    th.querySelector("button").addEventListener("click", () => {
      const key = th.dataset.sort;
      sort = { key, ascending: sort.key === key ? !sort.ascending : true };
      pageIndex = 0;
      render();
    });
  }
  search.addEventListener("input", () => {
    pageIndex = 0;
    render();
  });
  pager.prev.addEventListener("click", () => {
    pageIndex -= 1;
    render();
  });
  pager.next.addEventListener("click", () => {
    pageIndex += 1;
    render();
  });
  pager.size.addEventListener("change", () => {
    pageIndex = 0;
    render();
  });

  try {
    const notice = window.sessionStorage.getItem(noticeKey);
    if (notice) {
      window.sessionStorage.removeItem(noticeKey);
      Staff.showMessage(message, notice, "success");
    }
  } catch (e) {
    // no storage: no notice
  }
  load();
})();
