// console is the Console's side of the control port for tests and
// benchmarks: QUIC and TLS+yamux on one port number, a throwaway CA, the
// greeting with its token check, heartbeats both ways, and data streams
// served by the last element of their target. A small HTTP server answers
// the two REST reads the port-forward command makes before it dials.
//
// Targets (last path element): echo (bytes back, which also echoes framed
// datagrams), sink (count to the end), source-N (send N bytes and finish),
// cut-N (send N bytes, then drop the whole session), refuse (end the stream
// at once), reset (abort it, QUIC only; else close).
//
// Modes (-mode): normal, refuse (answer the greeting with an error),
// noreply (never answer it), badreply (hello_ok without payload), stall
// (accept, then stay silent and deaf), drop (close the session after
// -drop-after), blackhole (the UDP port swallows everything; TCP serves),
// tls12 (black hole plus TLS 1.2 at most on TCP), wrongname (certificate
// for another name), nocontrolport (the info record has no control_port),
// dropthenrefuse and dropthenstall (the first session is dropped as in drop
// mode; every later greeting is refused, or never answered).
//
// Prints "PORT <control> HTTP <http>" once ready; events go to -events, one
// a line: "hello carrier=... payload=..." per greeting, and "open <target>
// session=<n>" per data stream, n counting the greeted sessions from 1. A
// line "drop" on standard input closes every session greeted so far.
package main

import (
	"bufio"
	"context"
	"crypto/ecdsa"
	"crypto/elliptic"
	"crypto/rand"
	"crypto/tls"
	"crypto/x509"
	"crypto/x509/pkix"
	"encoding/json"
	"encoding/pem"
	"flag"
	"fmt"
	"io"
	"log"
	"math/big"
	"net"
	"net/http"
	"os"
	"strconv"
	"strings"
	"sync"
	"sync/atomic"
	"time"

	"github.com/hashicorp/yamux"
	"github.com/lucas-clemente/quic-go"
)

var (
	mode      = flag.String("mode", "normal", "fault mode")
	host      = flag.String("host", "127.0.0.1", "address to listen on")
	token     = flag.String("token", "test-token", "the token a greeting must carry")
	heartbeat = flag.Int("heartbeat", 15, "heartbeat_seconds sent in hello_ok")
	dropAfter = flag.Duration("drop-after", 500*time.Millisecond, "drop mode: session lifetime after the greeting")
	eventPath = flag.String("events", "", "file that receives one line per event")
	noQUIC    = flag.Bool("blackhole-udp", false, "swallow UDP whatever the mode (TCP serves)")
)

var sessions int32 // greetings seen, for the modes that change after the first

// The sessions greeted so far, closed by a "drop" on standard input.
var liveMu sync.Mutex
var live = map[int32]func(){}

func dropAll() {
	liveMu.Lock()
	closing := live
	live = map[int32]func(){}
	liveMu.Unlock()
	event("dropping")
	for _, f := range closing {
		f()
	}
}

var eventMu sync.Mutex
var eventFile *os.File

func event(format string, a ...interface{}) {
	if eventFile == nil {
		return
	}
	eventMu.Lock()
	defer eventMu.Unlock()
	fmt.Fprintf(eventFile, format+"\n", a...)
}

type stream interface {
	io.ReadWriter
	Close() error
}

type envelope struct {
	V       int             `json:"v"`
	Type    string          `json:"type"`
	Payload json.RawMessage `json:"payload,omitempty"`
}

type hello struct {
	Token    string `json:"token,omitempty"`
	Daemon   string `json:"daemon"`
	Kind     string `json:"kind,omitempty"`
	ProtoMin int    `json:"proto_min"`
	ProtoMax int    `json:"proto_max"`
}

type control struct {
	mu sync.Mutex
	w  io.Writer
}

func (c *control) send(typ string, payload interface{}) error {
	env := envelope{Type: typ}
	if payload != nil {
		b, err := json.Marshal(payload)
		if err != nil {
			return err
		}
		env.Payload = b
	}
	line, err := json.Marshal(env)
	if err != nil {
		return err
	}
	c.mu.Lock()
	defer c.mu.Unlock()
	_, err = c.w.Write(append(line, '\n'))
	return err
}

// session runs one client session: the first stream is the control
// stream, every later one a data stream.
func session(accept func() (stream, error), closeSession func(), kind string) {
	ctl, err := accept()
	if err != nil {
		return
	}
	greeted := make(chan struct{})
	var nth int32
	go func() {
		<-greeted
		for {
			s, err := accept()
			if err != nil {
				return
			}
			go dataStream(s, closeSession, nth)
		}
	}()

	r := bufio.NewReader(ctl)
	first, err := r.ReadBytes('\n')
	if err != nil {
		closeSession()
		return
	}
	var env envelope
	var h hello
	if json.Unmarshal(first, &env) != nil || env.Type != "hello" || json.Unmarshal(env.Payload, &h) != nil {
		event("bad-greeting %q", first)
		closeSession()
		return
	}
	event("hello carrier=%s payload=%s", kind, env.Payload)
	c := &control{w: ctl}
	nth = atomic.AddInt32(&sessions, 1)
	effective := *mode
	if *mode == "dropthenrefuse" || *mode == "dropthenstall" {
		effective = "drop"
		if nth > 1 && *mode == "dropthenrefuse" {
			effective = "refuse"
		} else if nth > 1 {
			effective = "noreply"
		}
	}
	switch {
	case effective == "noreply":
		return
	case effective == "refuse":
		c.send("error", map[string]string{"code": "forbidden", "message": "sessions are closed for maintenance"})
		time.Sleep(200 * time.Millisecond)
		closeSession()
		return
	case h.Token != *token:
		c.send("error", map[string]string{"code": "unauthorized", "message": "invalid token"})
		time.Sleep(200 * time.Millisecond)
		closeSession()
		return
	case effective == "badreply":
		c.send("hello_ok", nil)
		return
	}
	c.send("hello_ok", map[string]interface{}{"daemon_id": "d-test", "heartbeat_seconds": *heartbeat})
	liveMu.Lock()
	live[nth] = closeSession
	liveMu.Unlock()
	close(greeted)
	switch effective {
	case "stall":
		return
	case "drop":
		time.Sleep(*dropAfter)
		event("dropping")
		closeSession()
		return
	}
	// Things a client must take in its stride.
	c.send("snapshot_ok", map[string]int{"apps": 0})
	c.send("something_new", nil)
	go func() {
		for {
			time.Sleep(time.Duration(*heartbeat) * time.Second)
			if c.send("heartbeat", struct{}{}) != nil {
				return
			}
		}
	}()
	dec := json.NewDecoder(r)
	for {
		var m envelope
		if err := dec.Decode(&m); err != nil {
			event("control-end")
			return
		}
		event("%s", m.Type)
		if m.Type == "heartbeat" {
			c.send("heartbeat_ok", nil)
		}
	}
}

func pattern(off int64, buf []byte) {
	for i := range buf {
		buf[i] = byte((off + int64(i)) % 251)
	}
}

// sendPattern writes n bytes of the pattern at full speed: the buffer
// holds whole periods, so every write starts at a multiple of 251.
func sendPattern(s stream, n int64) {
	buf := make([]byte, 251*256)
	pattern(0, buf)
	for off := int64(0); off < n; {
		k := int64(len(buf))
		if n-off < k {
			k = n - off
		}
		if _, err := s.Write(buf[:k]); err != nil {
			return
		}
		off += k
	}
}

func dataStream(s stream, closeSession func(), session int32) {
	r := bufio.NewReader(s)
	line, err := r.ReadBytes('\n')
	if err != nil {
		s.Close()
		return
	}
	var env envelope
	var hdr struct {
		App    string `json:"app"`
		Target string `json:"target"`
	}
	if json.Unmarshal(line, &env) != nil || env.Type != "open_stream" || json.Unmarshal(env.Payload, &hdr) != nil {
		event("bad-header %q", line)
		s.Close()
		return
	}
	event("open %s session=%d", hdr.Target, session)
	app := hdr.Target[strings.LastIndex(hdr.Target, "/")+1:]
	switch {
	case app == "echo":
		io.Copy(s, r)
		s.Close()
	case app == "sink":
		n, _ := io.Copy(io.Discard, r)
		event("sink %d", n)
		s.Close()
	case strings.HasPrefix(app, "source-"):
		n, _ := strconv.ParseInt(strings.TrimPrefix(app, "source-"), 10, 64)
		sendPattern(s, n)
		s.Close()
	case strings.HasPrefix(app, "cut-"):
		n, _ := strconv.ParseInt(strings.TrimPrefix(app, "cut-"), 10, 64)
		sendPattern(s, n)
		// Let the bytes reach the client before the session goes.
		time.Sleep(200 * time.Millisecond)
		event("cutting")
		closeSession()
	case app == "reset":
		if q, ok := s.(quic.Stream); ok {
			q.CancelWrite(9)
			q.CancelRead(9)
			return
		}
		s.Close()
	default:
		s.Close()
	}
}

func serveQUIC(ln quic.Listener) {
	for {
		conn, err := ln.Accept(context.Background())
		if err != nil {
			return
		}
		go session(func() (stream, error) { return conn.AcceptStream(context.Background()) },
			func() { conn.CloseWithError(0, "") }, "quic")
	}
}

func serveTCP(ln net.Listener, conf *tls.Config) {
	for {
		c, err := ln.Accept()
		if err != nil {
			return
		}
		go func() {
			tc := tls.Server(c, conf)
			if err := tc.Handshake(); err != nil {
				event("tls-error %v", err)
				c.Close()
				return
			}
			cfg := yamux.DefaultConfig()
			cfg.LogOutput = io.Discard
			cfg.AcceptBacklog = 1024
			sess, err := yamux.Server(tc, cfg)
			if err != nil {
				c.Close()
				return
			}
			session(func() (stream, error) { return sess.AcceptStream() }, func() { sess.Close() }, "tcp")
		}()
	}
}

func makePKI(names []string, ips []net.IP) ([]byte, tls.Certificate) {
	caKey, err := ecdsa.GenerateKey(elliptic.P256(), rand.Reader)
	must(err)
	now := time.Now()
	caTmpl := &x509.Certificate{
		SerialNumber: big.NewInt(1), Subject: pkix.Name{CommonName: "console test CA"},
		NotBefore: now.Add(-time.Hour), NotAfter: now.Add(24 * time.Hour),
		IsCA: true, BasicConstraintsValid: true,
		KeyUsage: x509.KeyUsageCertSign | x509.KeyUsageDigitalSignature,
	}
	caDER, err := x509.CreateCertificate(rand.Reader, caTmpl, caTmpl, &caKey.PublicKey, caKey)
	must(err)
	ca, err := x509.ParseCertificate(caDER)
	must(err)
	key, err := ecdsa.GenerateKey(elliptic.P256(), rand.Reader)
	must(err)
	tmpl := &x509.Certificate{
		SerialNumber: big.NewInt(2), Subject: pkix.Name{CommonName: "console"},
		NotBefore: now.Add(-time.Hour), NotAfter: now.Add(24 * time.Hour),
		DNSNames: names, IPAddresses: ips,
		KeyUsage:    x509.KeyUsageDigitalSignature,
		ExtKeyUsage: []x509.ExtKeyUsage{x509.ExtKeyUsageServerAuth},
	}
	der, err := x509.CreateCertificate(rand.Reader, tmpl, ca, &key.PublicKey, caKey)
	must(err)
	return pem.EncodeToMemory(&pem.Block{Type: "CERTIFICATE", Bytes: caDER}),
		tls.Certificate{Certificate: [][]byte{der}, PrivateKey: key}
}

func must(err error) {
	if err != nil {
		log.Fatal(err)
	}
}

func main() {
	flag.Parse()
	if *eventPath != "" {
		f, err := os.OpenFile(*eventPath, os.O_CREATE|os.O_WRONLY|os.O_APPEND, 0o600)
		must(err)
		eventFile = f
	}
	names, ips := []string{"localhost", "console.test"},
		[]net.IP{net.ParseIP("127.0.0.1"), net.ParseIP("::1"), net.ParseIP("0.0.0.0")}
	if *mode == "wrongname" {
		names, ips = []string{"other.test"}, nil
	}
	caPEM, leaf := makePKI(names, ips)

	quicTLS := &tls.Config{Certificates: []tls.Certificate{leaf}, NextProtos: []string{"halvane-mux"}, MinVersion: tls.VersionTLS13}
	tcpTLS := &tls.Config{Certificates: []tls.Certificate{leaf}, MinVersion: tls.VersionTLS13}
	if *mode == "tls12" {
		tcpTLS = &tls.Config{Certificates: []tls.Certificate{leaf}, MaxVersion: tls.VersionTLS12}
	}

	// Both carriers answer on one port number; retry while another
	// process holds the TCP side of the number the system gave us.
	var udp *net.UDPConn
	var tcp net.Listener
	for attempt := 0; ; attempt++ {
		var err error
		udp, err = net.ListenUDP("udp", &net.UDPAddr{IP: net.ParseIP(*host)})
		must(err)
		port := udp.LocalAddr().(*net.UDPAddr).Port
		tcp, err = net.Listen("tcp", net.JoinHostPort(*host, strconv.Itoa(port)))
		if err == nil {
			break
		}
		udp.Close()
		if attempt > 50 {
			log.Fatal(err)
		}
	}
	port := udp.LocalAddr().(*net.UDPAddr).Port
	if *mode != "blackhole" && *mode != "tls12" && !*noQUIC {
		ln, err := quic.Listen(udp, quicTLS, &quic.Config{
			MaxIncomingStreams: 8192,
			MaxIdleTimeout:     60 * time.Second,
			KeepAlivePeriod:    15 * time.Second,
		})
		must(err)
		go serveQUIC(ln)
	}
	go serveTCP(tcp, tcpTLS)

	api, err := net.Listen("tcp", net.JoinHostPort(*host, "0"))
	must(err)
	mux := http.NewServeMux()
	mux.HandleFunc("/api/v1/ca", func(w http.ResponseWriter, _ *http.Request) {
		w.Header().Set("Content-Type", "application/x-pem-file")
		w.Write(caPEM)
	})
	mux.HandleFunc("/api/v1/info", func(w http.ResponseWriter, _ *http.Request) {
		w.Header().Set("Content-Type", "application/json")
		info := map[string]interface{}{
			"version": "test", "control_port": port, "domain": "console.test", "ca_fingerprint": "",
			"daemon_image": "", "update_target": "", "push_host": "", "edge_cname": "", "edge_ips": []string{},
		}
		if *mode == "nocontrolport" {
			delete(info, "control_port")
		}
		json.NewEncoder(w).Encode(info)
	})
	go http.Serve(api, mux)

	fmt.Printf("PORT %d HTTP %d\n", port, api.Addr().(*net.TCPAddr).Port)
	os.Stdout.Sync()
	// Runs until killed or until its standard input closes.
	in := bufio.NewScanner(os.Stdin)
	for in.Scan() {
		if in.Text() == "drop" {
			dropAll()
		}
	}
}
