// Mixed load for a long run: signed-in home pages, pay-history JSON and sign-ins at fixed rates,
// beside PAGES live pages (WebSockets, one account each) that receive a broadcast every second.
// Prints each kind's count, failures, median and 99th percentile, and the server's resident
// memory after the warm-up and at the end.
// Usage: mixed_load -base http://127.0.0.1:PORT -pid PID -user U -page-user 'page%d@example.com'
//
//	-password P [-minutes 10] [-pages 1000]
package main

import (
	"bufio"
	"bytes"
	"crypto/rand"
	"encoding/base64"
	"flag"
	"fmt"
	"io"
	"net"
	"net/http"
	"net/http/cookiejar"
	"net/url"
	"os"
	"sort"
	"strconv"
	"strings"
	"sync"
	"time"
)

type kind struct {
	mu     sync.Mutex
	took   []time.Duration
	failed int
}

func (k *kind) add(d time.Duration, ok bool) {
	k.mu.Lock()
	defer k.mu.Unlock()
	if ok {
		k.took = append(k.took, d)
	} else {
		k.failed++
	}
}

func (k *kind) report(name string) {
	k.mu.Lock()
	defer k.mu.Unlock()
	sort.Slice(k.took, func(i, j int) bool { return k.took[i] < k.took[j] })
	at := func(p float64) float64 {
		if len(k.took) == 0 {
			return 0
		}
		return float64(k.took[int(p*float64(len(k.took)-1))].Microseconds()) / 1000
	}
	fmt.Printf("| %s | %d | %d | %.2f ms | %.2f ms |\n", name, len(k.took), k.failed, at(0.5), at(0.99))
}

func noRedirect(*http.Request, []*http.Request) error { return http.ErrUseLastResponse }

func newClient(conns int) *http.Client {
	jar, _ := cookiejar.New(nil)
	return &http.Client{Jar: jar, CheckRedirect: noRedirect, Timeout: 30 * time.Second,
		Transport: &http.Transport{MaxIdleConnsPerHost: conns}}
}

func drain(resp *http.Response) {
	io.Copy(io.Discard, resp.Body)
	resp.Body.Close()
}

// signIn signs name in as a new browser and returns its cookies ("" when it failed).
func signIn(c *http.Client, base, name, password string) string {
	c.Jar, _ = cookiejar.New(nil)
	resp, err := c.Get(base + "/auth/login")
	if err != nil {
		return ""
	}
	drain(resp)
	u, _ := url.Parse(base)
	token := ""
	for _, cookie := range c.Jar.Cookies(u) {
		if cookie.Name == "csrf_token" {
			token = cookie.Value
		}
	}
	form := url.Values{"username": {name}, "password": {password}, "csrf_token": {token},
		"sign_out_others": {"1"}}
	resp, err = c.PostForm(base+"/auth/login", form)
	if err != nil {
		return ""
	}
	drain(resp)
	if resp.StatusCode != http.StatusSeeOther {
		return ""
	}
	var parts []string
	for _, cookie := range c.Jar.Cookies(u) {
		parts = append(parts, cookie.Name+"="+cookie.Value)
	}
	for _, cookie := range resp.Cookies() { // Secure cookies are not kept for http://
		parts = append(parts, cookie.Name+"="+cookie.Value)
	}
	return strings.Join(parts, "; ")
}

// Every rate times a second until stop, runs do on a goroutine of its own.
func every(rate float64, stop <-chan struct{}, do func()) {
	tick := time.NewTicker(time.Duration(float64(time.Second) / rate))
	defer tick.Stop()
	for {
		select {
		case <-stop:
			return
		case <-tick.C:
			go do()
		}
	}
}

func residentKiB(pid int) int {
	data, _ := os.ReadFile(fmt.Sprintf("/proc/%d/status", pid))
	for _, line := range strings.Split(string(data), "\n") {
		if strings.HasPrefix(line, "VmRSS:") {
			n, _ := strconv.Atoi(strings.Fields(line)[1])
			return n
		}
	}
	return 0
}

var (
	sentMu sync.Mutex
	sent   = map[int]time.Time{}
)

// page opens a WebSocket with cookies and reports each broadcast's delivery time until stop.
func page(host, cookies string, ws *kind, opened *sync.WaitGroup, stop <-chan struct{}) {
	conn, err := net.Dial("tcp", host)
	if err != nil {
		opened.Done()
		return
	}
	defer conn.Close()
	key := make([]byte, 16)
	rand.Read(key)
	fmt.Fprintf(conn, "GET /ws HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"+
		"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: %s\r\nCookie: %s\r\n\r\n",
		host, base64.StdEncoding.EncodeToString(key), cookies)
	r := bufio.NewReader(conn)
	status, err := r.ReadString('\n')
	ok := err == nil && strings.Contains(status, " 101 ")
	for err == nil {
		line, e := r.ReadString('\n')
		err = e
		if line == "\r\n" {
			break
		}
	}
	opened.Done()
	if !ok || err != nil {
		ws.add(0, false)
		return
	}
	go func() { <-stop; conn.Close() }()
	marker := []byte(`"payload":"`)
	for {
		head := make([]byte, 2)
		if _, err := io.ReadFull(r, head); err != nil {
			return
		}
		size := int(head[1] & 0x7f)
		if size == 126 {
			ext := make([]byte, 2)
			io.ReadFull(r, ext)
			size = int(ext[0])<<8 | int(ext[1])
		} else if size == 127 {
			ext := make([]byte, 8)
			io.ReadFull(r, ext)
			size = 0
			for _, b := range ext {
				size = size<<8 | int(b)
			}
		}
		payload := make([]byte, size)
		if _, err := io.ReadFull(r, payload); err != nil {
			return
		}
		if head[0]&0x0f == 0x8 { // closed by the server
			ws.add(0, false)
			return
		}
		if i := bytes.Index(payload, marker); i >= 0 {
			rest := payload[i+len(marker):]
			if j := bytes.IndexByte(rest, '"'); j > 0 {
				if seq, err := strconv.Atoi(string(rest[:j])); err == nil {
					sentMu.Lock()
					at, known := sent[seq]
					sentMu.Unlock()
					if known {
						ws.add(time.Since(at), true)
					}
				}
			}
		}
	}
}

func main() {
	base := flag.String("base", "", "the server, http://host:port")
	pid := flag.Int("pid", 0, "the server's process id, for its resident memory")
	user := flag.String("user", "", "the account whose home page and pay history are loaded")
	pageUser := flag.String("page-user", "", "the live pages' accounts, with %d for the number")
	signInUser := flag.String("sign-in-user", "", "accounts that sign in, with %d (0-15)")
	password := flag.String("password", "", "every account's password")
	minutes := flag.Float64("minutes", 10, "length of the run")
	pages := flag.Int("pages", 1000, "live pages")
	pageRate := flag.Float64("page-rate", 200, "home pages a second")
	jsonRate := flag.Float64("json-rate", 100, "pay-history listings a second")
	signInRate := flag.Float64("sign-in-rate", 2, "sign-ins a second")
	flag.Parse()
	host := strings.TrimPrefix(*base, "http://")

	// The live pages sign in 16 at a time, then open their WebSockets.
	var opened sync.WaitGroup
	var ws kind
	stop := make(chan struct{})
	names := make(chan int)
	var signing sync.WaitGroup
	for w := 0; w < 16; w++ {
		signing.Add(1)
		go func() {
			defer signing.Done()
			c := newClient(1)
			for i := range names {
				cookies := signIn(c, *base, fmt.Sprintf(*pageUser, i), *password)
				opened.Add(1)
				go page(host, cookies, &ws, &opened, stop)
			}
		}()
	}
	for i := 0; i < *pages; i++ {
		names <- i
	}
	close(names)
	signing.Wait()
	opened.Wait()

	loader := newClient(64)
	cookies := signIn(newClient(1), *base, *user, *password)
	var home, listing, signIns, broadcast kind
	get := func(k *kind, path string) func() {
		return func() {
			req, _ := http.NewRequest("GET", *base+path, nil)
			req.Header.Set("Cookie", cookies)
			start := time.Now()
			resp, err := loader.Do(req)
			if err != nil {
				k.add(0, false)
				return
			}
			drain(resp)
			k.add(time.Since(start), resp.StatusCode == http.StatusOK)
		}
	}
	var next sync.Mutex
	signInNumber := 0
	go every(*pageRate, stop, get(&home, "/customer/home"))
	go every(*jsonRate, stop, get(&listing, "/admin/get-pay-histories"))
	go every(*signInRate, stop, func() {
		next.Lock()
		n := signInNumber % 16
		signInNumber++
		next.Unlock()
		start := time.Now()
		ok := signIn(newClient(1), *base, fmt.Sprintf(*signInUser, n), *password) != ""
		signIns.add(time.Since(start), ok)
	})
	seq := 0
	go every(1, stop, func() {
		next.Lock()
		seq++
		n := seq
		next.Unlock()
		body := fmt.Sprintf(`{"Mobile":"0712345678","Amount2dp":"1500.00","payload":"%d","Type":"payment"}`, n)
		sentMu.Lock()
		sent[n] = time.Now()
		sentMu.Unlock()
		start := time.Now()
		resp, err := loader.Post(*base+"/ws-notify", "application/json", strings.NewReader(body))
		if err != nil {
			broadcast.add(0, false)
			return
		}
		drain(resp)
		broadcast.add(time.Since(start), resp.StatusCode == http.StatusOK)
	})

	length := time.Duration(*minutes * float64(time.Minute))
	warmUp := length / 10
	time.Sleep(warmUp)
	startKiB := residentKiB(*pid)
	time.Sleep(length - warmUp)
	close(stop)
	time.Sleep(2 * time.Second)
	endKiB := residentKiB(*pid)

	fmt.Printf("| Kind | Answered | Failed | Median | p99 |\n|---|---|---|---|---|\n")
	home.report("signed-in home page")
	listing.report("pay-history JSON")
	signIns.report("sign-in (page, then form)")
	broadcast.report("broadcast POST")
	ws.report(fmt.Sprintf("broadcast to each of %d pages", *pages))
	growth := 0.0
	if startKiB > 0 {
		growth = 100 * float64(endKiB-startKiB) / float64(startKiB)
	}
	fmt.Printf("\nResident memory: %.1f MiB after the warm-up (%s), %.1f MiB at the end: %+.1f%%\n",
		float64(startKiB)/1024, warmUp, float64(endKiB)/1024, growth)
}
