// A plain Go net/http server doing the work of the signed-in customer home page, the reference
// the benchmarks measure the server against: without a known session it answers 303 to the
// sign-in page; with one it looks the session up in a map, issues a fresh CSRF token as a cookie
// and renders the same page with html/template from files read on every request.
// Usage: home_server -listen 127.0.0.1:PORT -templates DIR -session ID
package main

import (
	"crypto/rand"
	"encoding/base64"
	"flag"
	"html/template"
	"log"
	"net/http"
	"path/filepath"
	"sync"
)

type session struct {
	UserId   string
	Username string
}

type page struct {
	Title, CSRF, AdminId, BasePath string
	UserSession                    *session
	IsAdmin, NotAdmin              bool
	CanManageUsers                 bool
}

var (
	mu       sync.RWMutex
	sessions = map[string]*session{}
	dir      string
)

func home(w http.ResponseWriter, r *http.Request) {
	var found *session
	if c, err := r.Cookie("session_id"); err == nil {
		mu.RLock()
		found = sessions[c.Value]
		mu.RUnlock()
	}
	if found == nil {
		http.Redirect(w, r, "/auth/login", http.StatusSeeOther)
		return
	}
	raw := make([]byte, 32)
	if _, err := rand.Read(raw); err != nil {
		http.Error(w, "Failed to set CSRF token", http.StatusInternalServerError)
		return
	}
	token := base64.RawURLEncoding.EncodeToString(raw)
	http.SetCookie(w, &http.Cookie{Name: "csrf_token", Value: token, Path: "/", HttpOnly: true,
		SameSite: http.SameSiteStrictMode})
	t, err := template.ParseFiles(filepath.Join(dir, "layout.html"), filepath.Join(dir, "home.html"))
	if err != nil {
		http.Error(w, "Internal Server Error", http.StatusInternalServerError)
		return
	}
	w.Header().Set("Content-Type", "text/html; charset=utf-8")
	data := page{Title: "Home", CSRF: token, AdminId: "passenger", BasePath: "/",
		UserSession: found, NotAdmin: true}
	if err := t.ExecuteTemplate(w, "layout", data); err != nil {
		log.Print(err)
	}
}

func main() {
	listen := flag.String("listen", "127.0.0.1:8090", "address to listen on")
	flag.StringVar(&dir, "templates", "templates", "folder of layout.html and home.html")
	id := flag.String("session", "", "a session id to plant")
	flag.Parse()
	if *id != "" {
		sessions[*id] = &session{UserId: "8a5e4c1e-0000-4000-8000-000000000001", Username: "load@example.com"}
	}
	http.HandleFunc("/customer/home", home)
	log.Fatal(http.ListenAndServe(*listen, nil))
}
