// yamuxpeer is the far end for the TLS+yamux carrier's tests: a TLS server
// with a throwaway CA and a yamux server on top. Each stream starts with a
// one-byte command that picks what the peer does with it.
package main

import (
	"crypto/ecdsa"
	"crypto/elliptic"
	"crypto/rand"
	"crypto/tls"
	"crypto/x509"
	"crypto/x509/pkix"
	"encoding/binary"
	"encoding/pem"
	"flag"
	"fmt"
	"io"
	"io/ioutil"
	"log"
	"math/big"
	"net"
	"os"
	"strings"
	"sync"
	"time"

	"github.com/hashicorp/yamux"
)

func main() {
	addr := flag.String("addr", "127.0.0.1:0", "listen address")
	caOut := flag.String("ca-out", "", "file to write the CA certificate to (PEM)")
	dns := flag.String("dns", "peer.test", "comma-separated DNS names of the server certificate")
	ips := flag.String("ips", "", "comma-separated IP addresses of the server certificate")
	tls12 := flag.Bool("tls12", false, "speak TLS 1.2 at most")
	stall := flag.Bool("stall", false, "accept TCP connections and never answer the handshake")
	keepAlive := flag.Duration("keepalive", 30*time.Second, "yamux keep-alive interval")
	writeTimeout := flag.Duration("write-timeout", 10*time.Second, "yamux connection write timeout (also bounds ping answers)")
	flag.Parse()

	caCert, caKey := newCA()
	if *caOut != "" {
		data := pem.EncodeToMemory(&pem.Block{Type: "CERTIFICATE", Bytes: caCert.Raw})
		if err := ioutil.WriteFile(*caOut, data, 0o600); err != nil {
			log.Fatal(err)
		}
	}
	leaf := newLeaf(caCert, caKey, split(*dns), split(*ips))

	cfg := &tls.Config{Certificates: []tls.Certificate{leaf}, MinVersion: tls.VersionTLS13}
	if *tls12 {
		cfg.MinVersion = tls.VersionTLS12
		cfg.MaxVersion = tls.VersionTLS12
	}

	ln, err := net.Listen("tcp", *addr)
	if err != nil {
		log.Fatal(err)
	}
	fmt.Printf("port %d\n", ln.Addr().(*net.TCPAddr).Port)
	os.Stdout.Sync()

	ycfg := yamux.DefaultConfig()
	ycfg.MaxStreamWindowSize = 256 * 1024
	ycfg.KeepAliveInterval = *keepAlive
	ycfg.ConnectionWriteTimeout = *writeTimeout
	ycfg.LogOutput = os.Stderr

	var held []net.Conn
	for {
		c, err := ln.Accept()
		if err != nil {
			log.Fatal(err)
		}
		if *stall {
			held = append(held, c)
			continue
		}
		go serve(tls.Server(c, cfg), ycfg)
	}
}

func split(s string) []string {
	if s == "" {
		return nil
	}
	return strings.Split(s, ",")
}

// Holds (commands 'H' and 'W') last until the test releases them (command
// 'R', on any session): it lets the peer go on once it has seen what the
// hold was for, however slowly it got there.
var (
	holdMu   sync.Mutex
	released = make(chan struct{})
)

// hold returns what the next release closes.
func hold() <-chan struct{} {
	holdMu.Lock()
	defer holdMu.Unlock()
	return released
}

func release() {
	holdMu.Lock()
	close(released)
	released = make(chan struct{})
	holdMu.Unlock()
}

// session is one client's yamux session and its accept loop's pause
// (command 'W'), during which the client's SYNs pile up unacknowledged.
type session struct {
	*yamux.Session
	mu    sync.Mutex
	pause <-chan struct{}
}

func (s *session) waitPause() {
	s.mu.Lock()
	p := s.pause
	s.pause = nil
	s.mu.Unlock()
	if p != nil {
		<-p
	}
}

func serve(c *tls.Conn, ycfg *yamux.Config) {
	if err := c.Handshake(); err != nil {
		log.Printf("handshake: %v", err)
		c.Close()
		return
	}
	ys, err := yamux.Server(c, ycfg)
	if err != nil {
		log.Printf("yamux: %v", err)
		c.Close()
		return
	}
	sess := &session{Session: ys}
	for {
		sess.waitPause()
		st, err := sess.AcceptStream()
		if err != nil {
			return
		}
		go handle(sess, st)
	}
}

func pattern(i int64) byte { return byte(i % 251) }

func handle(sess *session, st *yamux.Stream) {
	defer st.Close()
	cmd := make([]byte, 1)
	if _, err := io.ReadFull(st, cmd); err != nil {
		return
	}
	switch cmd[0] {
	case 'E': // echo until the client's FIN, then FIN
		io.Copy(st, st)
	case 'S': // sink: count bytes until FIN, answer the count
		n, _ := io.Copy(ioutil.Discard, st)
		binary.Write(st, binary.BigEndian, n)
	case 'H': // hold: answer "h", read nothing until released, then sink
		released := hold()
		st.Write([]byte("h"))
		<-released
		n, _ := io.Copy(ioutil.Discard, st)
		binary.Write(st, binary.BigEndian, n)
	case 'O': // source: send the requested number of pattern bytes
		var n int64
		if err := binary.Read(st, binary.BigEndian, &n); err != nil {
			return
		}
		// A whole number of pattern periods, so every write starts at a
		// multiple of 251 and the buffer never changes: full speed.
		buf := make([]byte, 251*256)
		for i := range buf {
			buf[i] = pattern(int64(i))
		}
		for sent := int64(0); sent < n; {
			k := int64(len(buf))
			if n-sent < k {
				k = n - sent
			}
			if _, err := st.Write(buf[:k]); err != nil {
				return
			}
			sent += k
		}
	case 'P': // open a stream towards the client
		back, err := sess.OpenStream()
		if err != nil {
			return
		}
		back.Write([]byte("hello from peer"))
		back.Close()
	case 'K': // ping the client and report
		if _, err := sess.Ping(); err != nil {
			st.Write([]byte("ping failed: " + err.Error()))
			return
		}
		st.Write([]byte("pong"))
	case 'G': // refuse further streams
		sess.GoAway()
		st.Write([]byte("g"))
	case 'W': // stop accepting streams until released
		sess.mu.Lock()
		sess.pause = hold()
		sess.mu.Unlock()
		st.Write([]byte("w"))
	case 'R': // release every hold
		release()
		st.Write([]byte("r"))
	case 'X': // drop the whole session
		sess.Close()
	}
}

func newCA() (*x509.Certificate, *ecdsa.PrivateKey) {
	key, err := ecdsa.GenerateKey(elliptic.P256(), rand.Reader)
	if err != nil {
		log.Fatal(err)
	}
	tmpl := &x509.Certificate{
		SerialNumber:          big.NewInt(1),
		Subject:               pkix.Name{CommonName: "yamuxpeer test CA"},
		NotBefore:             time.Now().Add(-time.Hour),
		NotAfter:              time.Now().Add(24 * time.Hour),
		KeyUsage:              x509.KeyUsageCertSign | x509.KeyUsageCRLSign,
		BasicConstraintsValid: true,
		IsCA:                  true,
	}
	der, err := x509.CreateCertificate(rand.Reader, tmpl, tmpl, &key.PublicKey, key)
	if err != nil {
		log.Fatal(err)
	}
	cert, err := x509.ParseCertificate(der)
	if err != nil {
		log.Fatal(err)
	}
	return cert, key
}

func newLeaf(ca *x509.Certificate, caKey *ecdsa.PrivateKey, dns, ips []string) tls.Certificate {
	key, err := ecdsa.GenerateKey(elliptic.P256(), rand.Reader)
	if err != nil {
		log.Fatal(err)
	}
	tmpl := &x509.Certificate{
		SerialNumber: big.NewInt(2),
		Subject:      pkix.Name{CommonName: "yamuxpeer"},
		NotBefore:    time.Now().Add(-time.Hour),
		NotAfter:     time.Now().Add(24 * time.Hour),
		KeyUsage:     x509.KeyUsageDigitalSignature,
		ExtKeyUsage:  []x509.ExtKeyUsage{x509.ExtKeyUsageServerAuth},
		DNSNames:     dns,
	}
	for _, s := range ips {
		ip := net.ParseIP(s)
		if ip == nil {
			log.Fatalf("bad IP %q", s)
		}
		tmpl.IPAddresses = append(tmpl.IPAddresses, ip)
	}
	der, err := x509.CreateCertificate(rand.Reader, tmpl, ca, &key.PublicKey, caKey)
	if err != nil {
		log.Fatal(err)
	}
	return tls.Certificate{Certificate: [][]byte{der}, PrivateKey: key}
}
