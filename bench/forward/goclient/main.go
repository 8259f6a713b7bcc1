// goclient is the benchmark's baseline: the same forward (REST reads,
// greeting, one stream per local connection or UDP peer, header, relay)
// written directly on quic-go and yamux, with no features beyond that.
package main

import (
	"bufio"
	"context"
	"crypto/tls"
	"crypto/x509"
	"encoding/binary"
	"encoding/json"
	"flag"
	"fmt"
	"io"
	"log"
	"net"
	"net/http"
	"net/url"
	"os"
	"sync"
	"time"

	"github.com/hashicorp/yamux"
	"github.com/lucas-clemente/quic-go"
)

type opener func() (net.Conn, io.ReadWriteCloser, error)

func get(base, path, token string) []byte {
	req, _ := http.NewRequest("GET", base+path, nil)
	req.Header.Set("Authorization", "Bearer "+token)
	resp, err := http.DefaultClient.Do(req)
	if err != nil {
		log.Fatal(err)
	}
	defer resp.Body.Close()
	b, _ := io.ReadAll(resp.Body)
	return b
}

func main() {
	console := flag.String("console", "", "Console base URL")
	token := flag.String("token", "", "token")
	target := flag.String("target", "", "target")
	listen := flag.String("listen", "127.0.0.1:0", "local address")
	udp := flag.Bool("udp", false, "forward UDP")
	overTCP := flag.Bool("tcp", false, "use TLS+yamux instead of QUIC")
	flag.Parse()

	pool := x509.NewCertPool()
	pool.AppendCertsFromPEM(get(*console, "/api/v1/ca", *token))
	var info struct {
		ControlPort json.Number `json:"control_port"`
	}
	must(json.Unmarshal(get(*console, "/api/v1/info", *token), &info))
	u, _ := url.Parse(*console)
	addr := net.JoinHostPort(u.Hostname(), info.ControlPort.String())
	conf := &tls.Config{RootCAs: pool, ServerName: u.Hostname(), MinVersion: tls.VersionTLS13}

	var open func() (io.ReadWriteCloser, error)
	if *overTCP {
		c, err := tls.Dial("tcp", addr, conf)
		must(err)
		cfg := yamux.DefaultConfig()
		cfg.LogOutput = io.Discard
		sess, err := yamux.Client(c, cfg)
		must(err)
		open = func() (io.ReadWriteCloser, error) { return sess.OpenStream() }
	} else {
		conf.NextProtos = []string{"halvane-mux"}
		conn, err := quic.DialAddr(addr, conf, &quic.Config{MaxIdleTimeout: 60 * time.Second, KeepAlivePeriod: 15 * time.Second})
		must(err)
		open = func() (io.ReadWriteCloser, error) { return conn.OpenStreamSync(context.Background()) }
	}

	ctl, err := open()
	must(err)
	hello, _ := json.Marshal(map[string]interface{}{"v": 0, "type": "hello", "payload": map[string]interface{}{
		"token": *token, "daemon": "ctl-bench-000000", "kind": "ctl", "proto_min": 0, "proto_max": 0}})
	_, err = ctl.Write(append(hello, '\n'))
	must(err)
	dec := json.NewDecoder(bufio.NewReader(ctl))
	var reply struct{ Type string }
	must(dec.Decode(&reply))
	if reply.Type != "hello_ok" {
		log.Fatalf("reply %s", reply.Type)
	}
	go func() { // answer heartbeats, ignore the rest
		for {
			var m struct{ Type string }
			if dec.Decode(&m) != nil {
				os.Exit(1)
			}
			if m.Type == "heartbeat" {
				ctl.Write([]byte("{\"v\":0,\"type\":\"heartbeat_ok\"}\n"))
			}
		}
	}()
	header, _ := json.Marshal(map[string]interface{}{"v": 0, "type": "open_stream", "payload": map[string]string{"target": *target}})
	header = append(header, '\n')
	openData := func() (io.ReadWriteCloser, error) {
		s, err := open()
		if err != nil {
			return nil, err
		}
		if _, err := s.Write(header); err != nil {
			s.Close()
			return nil, err
		}
		return s, nil
	}

	if *udp {
		pc, err := net.ListenPacket("udp", *listen)
		must(err)
		fmt.Printf("Forwarding %s/udp\n", pc.LocalAddr())
		serveUDP(pc, openData)
		return
	}
	ln, err := net.Listen("tcp", *listen)
	must(err)
	fmt.Printf("Forwarding %s/tcp\n", ln.Addr())
	for {
		c, err := ln.Accept()
		must(err)
		go func() {
			s, err := openData()
			if err != nil {
				c.Close()
				return
			}
			done := make(chan struct{})
			go func() {
				io.Copy(c, s)
				c.(*net.TCPConn).CloseWrite()
				close(done)
			}()
			io.Copy(s, c)
			s.Close()
			<-done
			c.Close()
		}()
	}
}

func serveUDP(pc net.PacketConn, openData func() (io.ReadWriteCloser, error)) {
	var mu sync.Mutex
	flows := map[string]io.ReadWriteCloser{}
	buf := make([]byte, 65535)
	for {
		n, from, err := pc.ReadFrom(buf)
		if err != nil {
			return
		}
		key := from.String()
		mu.Lock()
		s := flows[key]
		if s == nil {
			if s, err = openData(); err != nil {
				mu.Unlock()
				continue
			}
			flows[key] = s
			go func(s io.ReadWriteCloser, to net.Addr) {
				r := bufio.NewReader(s)
				back := make([]byte, 65535)
				var hdr [2]byte
				for {
					if _, err := io.ReadFull(r, hdr[:]); err != nil {
						return
					}
					k := int(binary.BigEndian.Uint16(hdr[:]))
					if _, err := io.ReadFull(r, back[:k]); err != nil {
						return
					}
					pc.WriteTo(back[:k], to)
				}
			}(s, from)
		}
		mu.Unlock()
		var hdr [2]byte
		binary.BigEndian.PutUint16(hdr[:], uint16(n))
		s.Write(hdr[:])
		s.Write(buf[:n])
	}
}

func must(err error) {
	if err != nil {
		log.Fatal(err)
	}
}

