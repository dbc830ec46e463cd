// Sign-in load: CLIENTS clients sign in with the right password over and over for SECONDS, each
// on its own kept-alive connection with its own cookies, while a probe asks for a page that
// answers 303 (no session) PROBE_RATE times a second on a connection of its own. Before the
// burst the probe runs alone for as long. Prints the sign-in rate and the probe's latency
// (median, 99th percentile) alone and during the burst.
// Usage: sign_in_load -base http://127.0.0.1:PORT -user load%d@example.com -password P
//
//	[-clients 16] [-seconds 10] [-probe-rate 200]
package main

import (
	"flag"
	"fmt"
	"io"
	"net/http"
	"net/http/cookiejar"
	"net/url"
	"os"
	"sort"
	"strings"
	"sync"
	"sync/atomic"
	"time"
)

func noRedirect(*http.Request, []*http.Request) error { return http.ErrUseLastResponse }

func newClient() *http.Client {
	jar, _ := cookiejar.New(nil)
	return &http.Client{Jar: jar, CheckRedirect: noRedirect, Timeout: 30 * time.Second,
		Transport: &http.Transport{MaxIdleConnsPerHost: 1}}
}

func drain(resp *http.Response) {
	io.Copy(io.Discard, resp.Body)
	resp.Body.Close()
}

func csrfToken(c *http.Client, base string) string {
	resp, err := c.Get(base + "/auth/login")
	if err != nil {
		return ""
	}
	drain(resp)
	u, _ := url.Parse(base)
	for _, cookie := range c.Jar.Cookies(u) {
		if cookie.Name == "csrf_token" {
			return cookie.Value
		}
	}
	return ""
}

// Probe: GET path every 1/rate s until stop closes; returns the latencies.
func probe(base, path string, rate int, stop <-chan struct{}) []time.Duration {
	c := newClient()
	var took []time.Duration
	tick := time.NewTicker(time.Second / time.Duration(rate))
	defer tick.Stop()
	for {
		select {
		case <-stop:
			return took
		case <-tick.C:
			start := time.Now()
			resp, err := c.Get(base + path)
			if err != nil {
				continue
			}
			drain(resp)
			if resp.StatusCode == http.StatusSeeOther {
				took = append(took, time.Since(start))
			}
		}
	}
}

func percentile(d []time.Duration, p float64) float64 {
	if len(d) == 0 {
		return 0
	}
	sort.Slice(d, func(i, j int) bool { return d[i] < d[j] })
	return float64(d[int(p*float64(len(d)-1))].Microseconds()) / 1000
}

func main() {
	base := flag.String("base", "", "the server, http://host:port")
	user := flag.String("user", "", "user name; a %d in it is the client's number (one account each)")
	password := flag.String("password", "", "the right password")
	clients := flag.Int("clients", 16, "clients signing in at once")
	seconds := flag.Float64("seconds", 10, "length of the probe alone, then of the burst")
	rate := flag.Int("probe-rate", 200, "probe requests a second")
	flag.Parse()
	length := time.Duration(*seconds * float64(time.Second))

	stop := make(chan struct{})
	time.AfterFunc(length, func() { close(stop) })
	alone := probe(*base, "/customer/home", *rate, stop)

	var signedIn, failed atomic.Int64
	var wg sync.WaitGroup
	stopBurst := make(chan struct{})
	start := time.Now()
	for i := 0; i < *clients; i++ {
		wg.Add(1)
		name := *user
		if strings.Contains(name, "%d") {
			name = fmt.Sprintf(*user, i)
		}
		go func() {
			defer wg.Done()
			c := newClient()
			for {
				select {
				case <-stopBurst:
					return
				default:
				}
				// Each sign-in as a new browser: no session cookie yet, a fresh CSRF token, and
				// the account's other sessions ended so that the device limit never refuses it.
				c.Jar, _ = cookiejar.New(nil)
				token := csrfToken(c, *base)
				form := url.Values{"username": {name}, "password": {*password}, "csrf_token": {token},
					"sign_out_others": {"1"}}
				resp, err := c.PostForm(*base+"/auth/login", form)
				if err != nil {
					failed.Add(1)
					continue
				}
				drain(resp)
				if resp.StatusCode == http.StatusSeeOther && resp.Header.Get("Location") != "" &&
					resp.Header.Get("Location") != "/auth/login" {
					signedIn.Add(1)
				} else {
					failed.Add(1)
				}
			}
		}()
	}
	probeDone := make(chan []time.Duration)
	go func() { probeDone <- probe(*base, "/customer/home", *rate, stopBurst) }()
	time.Sleep(length)
	close(stopBurst)
	during := <-probeDone
	elapsed := time.Since(start).Seconds()
	wg.Wait()
	fmt.Printf("sign_in_rate %.2f\nsign_in_failed %d\n", float64(signedIn.Load())/elapsed, failed.Load())
	fmt.Printf("probe_alone_p50_ms %.3f\nprobe_alone_p99_ms %.3f\n", percentile(alone, 0.5), percentile(alone, 0.99))
	fmt.Printf("probe_burst_p50_ms %.3f\nprobe_burst_p99_ms %.3f\n", percentile(during, 0.5), percentile(during, 0.99))
	if signedIn.Load() == 0 {
		os.Exit(1)
	}
}
