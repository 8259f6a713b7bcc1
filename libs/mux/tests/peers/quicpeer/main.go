// quicpeer is the far end of the tunnel carrier tests: a QUIC server (and,
// with -tcp, a TLS+yamux server on the same port number) whose streams run
// small services chosen by their first line.
//
// Services (first line of a stream):
//
//	echo            copy everything back; on end of input finish the reply
//	sink            read to the end, then answer the byte count (event sink-eof N)
//	source N        send N pattern bytes (N < 0: until stopped, event stopped CODE)
//	hold MS         read nothing for MS milliseconds, then act as sink
//	reset N         send N pattern bytes, then reset the stream (code 7)
//	closeconn       close the whole connection (code 42, "bye")
//	events          answer the next event line (waits up to 10 s)
//
// Modes (-mode): normal, wrongname (certificate for another name), noalpn
// (offers a different application protocol), blackhole (binds the UDP port
// and never reads it).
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
	"encoding/pem"
	"errors"
	"flag"
	"fmt"
	"io"
	"log"
	"math/big"
	"net"
	"os"
	"strconv"
	"strings"
	"time"

	"github.com/hashicorp/yamux"
	"github.com/lucas-clemente/quic-go"
)

var events = make(chan string, 1024)

func event(format string, a ...interface{}) {
	select {
	case events <- fmt.Sprintf(format, a...):
	default:
	}
}

// stream is what both carriers' streams offer the services.
type stream interface {
	io.ReadWriter
	Close() error
}

// canceller is the QUIC-only part: aborting either direction.
type canceller interface {
	CancelRead(quic.StreamErrorCode)
	CancelWrite(quic.StreamErrorCode)
}

func pattern(off int64, buf []byte) {
	for i := range buf {
		buf[i] = byte((off + int64(i)) % 251)
	}
}

func writePattern(s stream, n int64) error {
	buf := make([]byte, 32*1024)
	var off int64
	for n < 0 || off < n {
		chunk := int64(len(buf))
		if n >= 0 && n-off < chunk {
			chunk = n - off
		}
		pattern(off, buf[:chunk])
		if _, err := s.Write(buf[:chunk]); err != nil {
			return err
		}
		off += chunk
	}
	return nil
}

func readLine(r *bufio.Reader) (string, error) {
	line, err := r.ReadString('\n')
	return strings.TrimSpace(line), err
}

func serve(s stream, closeConn func()) {
	r := bufio.NewReader(s)
	line, err := readLine(r)
	if err != nil {
		s.Close()
		return
	}
	fields := strings.Fields(line)
	arg := int64(0)
	if len(fields) > 1 {
		arg, _ = strconv.ParseInt(fields[1], 10, 64)
	}
	switch fields[0] {
	case "echo":
		_, err := io.Copy(s, r)
		if err == nil {
			event("echo-eof")
		} else {
			event("echo-error %v", err)
		}
		s.Close()
	case "hold":
		time.Sleep(time.Duration(arg) * time.Millisecond)
		fallthrough
	case "sink":
		n, err := io.Copy(io.Discard, r)
		if err != nil {
			event("sink-error %v", err)
			return
		}
		event("sink-eof %d", n)
		fmt.Fprintf(s, "%d\n", n)
		s.Close()
	case "source":
		err := writePattern(s, arg)
		var se *quic.StreamError
		if errors.As(err, &se) {
			event("stopped %d", se.ErrorCode)
		} else if err != nil {
			event("source-error %v", err)
		}
		s.Close()
	case "reset":
		if err := writePattern(s, arg); err != nil {
			return
		}
		if c, ok := s.(canceller); ok {
			c.CancelWrite(7)
			c.CancelRead(7)
		} else {
			s.Close()
		}
	case "closeconn":
		closeConn()
	case "events":
		select {
		case ev := <-events:
			fmt.Fprintf(s, "%s\n", ev)
		case <-time.After(10 * time.Second):
			fmt.Fprintf(s, "none\n")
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
		go func() {
			for {
				s, err := conn.AcceptStream(context.Background())
				if err != nil {
					return
				}
				go serve(s, func() { conn.CloseWithError(42, "bye") })
			}
		}()
	}
}

func serveTCP(ln net.Listener, tlsConf *tls.Config) {
	for {
		c, err := ln.Accept()
		if err != nil {
			return
		}
		go func() {
			cfg := yamux.DefaultConfig()
			cfg.LogOutput = io.Discard
			sess, err := yamux.Server(tls.Server(c, tlsConf), cfg)
			if err != nil {
				c.Close()
				return
			}
			for {
				s, err := sess.Accept()
				if err != nil {
					return
				}
				go serve(s, func() { sess.Close() })
			}
		}()
	}
}

type pki struct {
	caPEM []byte
	leaf  tls.Certificate
}

func makePKI(names []string, ips []net.IP) pki {
	caKey, err := ecdsa.GenerateKey(elliptic.P256(), rand.Reader)
	must(err)
	now := time.Now()
	caTmpl := &x509.Certificate{
		SerialNumber:          big.NewInt(1),
		Subject:               pkix.Name{CommonName: "quicpeer test CA"},
		NotBefore:             now.Add(-time.Hour),
		NotAfter:              now.Add(24 * time.Hour),
		IsCA:                  true,
		BasicConstraintsValid: true,
		KeyUsage:              x509.KeyUsageCertSign | x509.KeyUsageDigitalSignature,
	}
	caDER, err := x509.CreateCertificate(rand.Reader, caTmpl, caTmpl, &caKey.PublicKey, caKey)
	must(err)
	ca, err := x509.ParseCertificate(caDER)
	must(err)

	key, err := ecdsa.GenerateKey(elliptic.P256(), rand.Reader)
	must(err)
	tmpl := &x509.Certificate{
		SerialNumber: big.NewInt(2),
		Subject:      pkix.Name{CommonName: "quicpeer"},
		NotBefore:    now.Add(-time.Hour),
		NotAfter:     now.Add(24 * time.Hour),
		DNSNames:     names,
		IPAddresses:  ips,
		KeyUsage:     x509.KeyUsageDigitalSignature,
		ExtKeyUsage:  []x509.ExtKeyUsage{x509.ExtKeyUsageServerAuth},
	}
	der, err := x509.CreateCertificate(rand.Reader, tmpl, ca, &key.PublicKey, caKey)
	must(err)
	return pki{
		caPEM: pem.EncodeToMemory(&pem.Block{Type: "CERTIFICATE", Bytes: caDER}),
		leaf:  tls.Certificate{Certificate: [][]byte{der}, PrivateKey: key},
	}
}

func must(err error) {
	if err != nil {
		log.Fatal(err)
	}
}

func main() {
	host := flag.String("host", "127.0.0.1", "address to listen on")
	mode := flag.String("mode", "normal", "normal, wrongname, noalpn or blackhole")
	caPath := flag.String("ca", "", "file that receives the CA certificate (PEM)")
	maxStreams := flag.Int64("max-streams", 100, "concurrent streams the client may open")
	withTCP := flag.Bool("tcp", false, "also serve TLS+yamux on TCP, same port number")
	flag.Parse()

	names := []string{"console.test"}
	ips := []net.IP{net.ParseIP("127.0.0.1"), net.ParseIP("::1")}
	if *mode == "wrongname" {
		names, ips = []string{"other.test"}, nil
	}
	p := makePKI(names, ips)
	if *caPath != "" {
		must(os.WriteFile(*caPath, p.caPEM, 0o600))
	}

	alpn := []string{"halvane-mux"}
	if *mode == "noalpn" {
		alpn = []string{"something-else"}
	}
	quicTLS := &tls.Config{Certificates: []tls.Certificate{p.leaf}, NextProtos: alpn, MinVersion: tls.VersionTLS13}
	tcpTLS := &tls.Config{Certificates: []tls.Certificate{p.leaf}, MinVersion: tls.VersionTLS13}

	// The TCP listener must share the UDP port number; retry when another
	// process holds that TCP port.
	var udp *net.UDPConn
	var tcp net.Listener
	for attempt := 0; ; attempt++ {
		var err error
		udp, err = net.ListenUDP("udp", &net.UDPAddr{IP: net.ParseIP(*host)})
		must(err)
		if !*withTCP {
			break
		}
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

	if *mode != "blackhole" {
		ln, err := quic.Listen(udp, quicTLS, &quic.Config{
			MaxIncomingStreams: *maxStreams,
			MaxIdleTimeout:     60 * time.Second,
			KeepAlivePeriod:    15 * time.Second,
		})
		must(err)
		go serveQUIC(ln)
	}
	if tcp != nil {
		go serveTCP(tcp, tcpTLS)
	}
	fmt.Printf("PORT %d\n", udp.LocalAddr().(*net.UDPAddr).Port)
	os.Stdout.Sync()

	// Runs until the test kills it or closes our stdin.
	io.Copy(io.Discard, os.Stdin)
}
