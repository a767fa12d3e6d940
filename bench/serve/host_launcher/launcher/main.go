// launcher: start-up timing harness that launches Terraform-protocol-6
// provider plug-ins the way Terraform's launcher does (go-plugin client,
// gRPC only, AutoMTLS), and times start, handshake, connect, first RPC and
// shutdown. Usage: launcher RUNS BIN [BIN...]
package main

import (
	"context"
	"errors"
	"fmt"
	"io/ioutil"
	"os"
	"os/exec"
	"runtime"
	"sort"
	"strconv"
	"strings"
	"sync"
	"syscall"
	"time"

	hclog "github.com/hashicorp/go-hclog"
	plugin "github.com/hashicorp/go-plugin"
	"google.golang.org/grpc"
	"google.golang.org/grpc/connectivity"
)

var handshake = plugin.HandshakeConfig{
	ProtocolVersion:  6,
	MagicCookieKey:   "TF_PLUGIN_MAGIC_COOKIE",
	MagicCookieValue: "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2",
}

// rawCodec passes bytes through untouched, so no generated stubs are needed.
type rawCodec struct{}

func (rawCodec) Name() string { return "proto" }
func (rawCodec) Marshal(v interface{}) ([]byte, error) {
	switch b := v.(type) {
	case *[]byte:
		return *b, nil
	case []byte:
		return b, nil
	}
	return nil, fmt.Errorf("rawCodec: cannot marshal %T", v)
}
func (rawCodec) Unmarshal(data []byte, v interface{}) error {
	p, ok := v.(*[]byte)
	if !ok {
		return fmt.Errorf("rawCodec: cannot unmarshal into %T", v)
	}
	*p = append((*p)[:0], data...)
	return nil
}

// providerStub is the host-side GRPCPlugin: Dispense hands back the conn.
type providerStub struct{ plugin.NetRPCUnsupportedPlugin }

func (providerStub) GRPCServer(*plugin.GRPCBroker, *grpc.Server) error {
	return errors.New("host side only")
}
func (providerStub) GRPCClient(_ context.Context, _ *plugin.GRPCBroker, c *grpc.ClientConn) (interface{}, error) {
	return c, nil
}

// probeLogger is a silent hclog logger that only notes when go-plugin logs
// certain messages (first occurrence each). go-plugin's own log calls are
// used as probes: "plugin started" (cmd.Start returned), "using plugin"
// (handshake line read and parsed), "plugin process exited" (cmd.Wait
// returned), "plugin failed to exit gracefully" (forced kill).
// Plug-in stderr goes to Named() loggers, which stay fully silent.
type probeLogger struct {
	hclog.Logger
	mu    sync.Mutex
	marks map[string]time.Time
}

func newProbe() *probeLogger {
	return &probeLogger{Logger: hclog.NewNullLogger(), marks: map[string]time.Time{}}
}
func (p *probeLogger) mark(msg string) {
	now := time.Now()
	p.mu.Lock()
	if _, ok := p.marks[msg]; !ok {
		p.marks[msg] = now
	}
	p.mu.Unlock()
}
func (p *probeLogger) get(msg string) (time.Time, bool) {
	p.mu.Lock()
	defer p.mu.Unlock()
	t, ok := p.marks[msg]
	return t, ok
}
func (p *probeLogger) Log(_ hclog.Level, msg string, _ ...interface{}) { p.mark(msg) }
func (p *probeLogger) Trace(msg string, _ ...interface{})              { p.mark(msg) }
func (p *probeLogger) Debug(msg string, _ ...interface{})              { p.mark(msg) }
func (p *probeLogger) Info(msg string, _ ...interface{})               { p.mark(msg) }
func (p *probeLogger) Warn(msg string, _ ...interface{})               { p.mark(msg) }
func (p *probeLogger) Error(msg string, _ ...interface{})              { p.mark(msg) }

// figure names, in print order
var figNames = []string{
	"start->mTLS cert gen begins",
	"start->cert+cmd.Start begins",
	"start->process started",
	"start->handshake line",
	"start->Client() returned",
	"start->conn READY (observed)",
	"start->schema answer",
	"schema RPC (Invoke) alone",
	"Kill()->exit seen (Wait)",
	"Kill() call->return",
	"process->handshake line",
	"process->conn READY",
	"process->schema answer",
}

type result struct {
	fig       map[string]time.Duration
	respBytes int
	exited    bool
	forced    bool
	status    string
	addr      string
	proto     string
	version   int
}

func ms(d time.Duration) float64 { return float64(d) / float64(time.Millisecond) }

func runOnce(bin string) (*result, error) {
	p := newProbe()
	r := &result{fig: map[string]time.Duration{}}

	t0 := time.Now()
	cmd := exec.Command(bin)
	client := plugin.NewClient(&plugin.ClientConfig{
		HandshakeConfig:  handshake,
		VersionedPlugins: map[int]plugin.PluginSet{6: {"provider": providerStub{}}},
		Cmd:              cmd,
		AllowedProtocols: []plugin.Protocol{plugin.ProtocolGRPC},
		AutoMTLS:         true,
		Managed:          false,
		Logger:           p,
	})
	rpc, err := client.Client()
	tClient := time.Now()
	if err != nil {
		client.Kill()
		return nil, fmt.Errorf("Client(): %v", err)
	}
	raw, err := rpc.Dispense("provider")
	if err != nil {
		client.Kill()
		return nil, fmt.Errorf("Dispense: %v", err)
	}
	conn := raw.(*grpc.ClientConn)

	// Passive observer of the connection state (does not trigger anything).
	wctx, wcancel := context.WithCancel(context.Background())
	readyCh := make(chan time.Time, 1)
	go func() {
		for {
			s := conn.GetState()
			if s == connectivity.Ready {
				readyCh <- time.Now()
				return
			}
			if s == connectivity.Shutdown || !conn.WaitForStateChange(wctx, s) {
				return
			}
		}
	}()

	ctx, cancel := context.WithTimeout(context.Background(), 60*time.Second)
	req := []byte{}
	var resp []byte
	tInv := time.Now()
	err = conn.Invoke(ctx, "/tfplugin6.Provider/GetProviderSchema", &req, &resp, grpc.ForceCodec(rawCodec{}))
	tSchema := time.Now()
	cancel()
	if err != nil {
		wcancel()
		client.Kill()
		return nil, fmt.Errorf("GetProviderSchema: %v", err)
	}
	if len(resp) == 0 {
		wcancel()
		client.Kill()
		return nil, errors.New("GetProviderSchema: empty answer")
	}
	r.respBytes = len(resp)
	var tReady time.Time
	select {
	case tReady = <-readyCh:
	case <-time.After(time.Second):
	}
	wcancel()
	if rc := client.ReattachConfig(); rc != nil {
		r.addr = rc.Addr.Network() + ":" + rc.Addr.String()
	}
	r.proto = string(client.Protocol())
	r.version = client.NegotiatedVersion()

	tk0 := time.Now()
	client.Kill()
	tk1 := time.Now()
	r.exited = client.Exited()
	if cmd.ProcessState != nil {
		if ws, ok := cmd.ProcessState.Sys().(syscall.WaitStatus); ok && ws.Signaled() {
			r.status = "signal " + ws.Signal().String()
		} else {
			r.status = "exit " + strconv.Itoa(cmd.ProcessState.ExitCode())
		}
	} else {
		r.status = "no ProcessState"
	}
	_, r.forced = p.get("plugin failed to exit gracefully")

	since := func(name, msg string, from time.Time) {
		if t, ok := p.get(msg); ok {
			r.fig[name] = t.Sub(from)
		}
	}
	since("start->mTLS cert gen begins", "configuring client automatic mTLS", t0)
	since("start->cert+cmd.Start begins", "starting plugin", t0)
	since("start->process started", "plugin started", t0)
	since("start->handshake line", "using plugin", t0)
	r.fig["start->Client() returned"] = tClient.Sub(t0)
	if !tReady.IsZero() {
		r.fig["start->conn READY (observed)"] = tReady.Sub(t0)
	}
	r.fig["start->schema answer"] = tSchema.Sub(t0)
	r.fig["schema RPC (Invoke) alone"] = tSchema.Sub(tInv)
	since("Kill()->exit seen (Wait)", "plugin process exited", tk0)
	r.fig["Kill() call->return"] = tk1.Sub(tk0)
	if ps, ok := p.get("plugin started"); ok {
		since("process->handshake line", "using plugin", ps)
		if !tReady.IsZero() {
			r.fig["process->conn READY"] = tReady.Sub(ps)
		}
		r.fig["process->schema answer"] = tSchema.Sub(ps)
	}
	return r, nil
}

func loadavg() string {
	b, err := ioutil.ReadFile("/proc/loadavg")
	if err != nil {
		return "?"
	}
	f := strings.Fields(string(b))
	if len(f) < 3 {
		return "?"
	}
	return strings.Join(f[:3], " ")
}

func median(v []float64) float64 {
	n := len(v)
	if n%2 == 1 {
		return v[n/2]
	}
	return (v[n/2-1] + v[n/2]) / 2
}

func main() {
	if len(os.Args) < 3 {
		fmt.Fprintln(os.Stderr, "usage: launcher RUNS BIN [BIN...]")
		os.Exit(2)
	}
	runs, err := strconv.Atoi(os.Args[1])
	if err != nil || runs < 1 {
		fmt.Fprintln(os.Stderr, "RUNS must be a positive integer")
		os.Exit(2)
	}
	bins := os.Args[2:]

	fmt.Printf("launcher: go %s, grpc %s, go-plugin (Debian 1.0.1), GOMAXPROCS=%d, NumCPU=%d\n",
		runtime.Version(), grpc.Version, runtime.GOMAXPROCS(0), runtime.NumCPU())
	fmt.Printf("load average before: %s\n", loadavg())

	for _, b := range bins {
		r, err := runOnce(b)
		if err != nil {
			fmt.Printf("warm-up %s: FAILED: %v\n", b, err)
			os.Exit(1)
		}
		fmt.Printf("warm-up %s: ok (protocol %s v%d, addr %s, schema %d bytes, %s)\n",
			b, r.proto, r.version, r.addr, r.respBytes, r.status)
	}

	results := make([][]*result, len(bins))
	failures := make([]int, len(bins))
	for i := 0; i < runs; i++ {
		for j, b := range bins {
			r, err := runOnce(b)
			if err != nil {
				failures[j]++
				fmt.Printf("run %d %s: FAILED: %v\n", i+1, b, err)
				continue
			}
			results[j] = append(results[j], r)
		}
	}
	fmt.Printf("load average after:  %s\n", loadavg())

	for j, b := range bins {
		rs := results[j]
		fmt.Printf("\n== %s  (%d measured runs, %d failed)\n", b, len(rs), failures[j])
		if len(rs) == 0 {
			continue
		}
		fmt.Printf("  %-30s %10s %10s %10s  %s\n", "figure (ms)", "median", "min", "max", "n")
		for _, name := range figNames {
			var v []float64
			for _, r := range rs {
				if d, ok := r.fig[name]; ok {
					v = append(v, ms(d))
				}
			}
			if len(v) == 0 {
				fmt.Printf("  %-30s %10s %10s %10s  0\n", name, "-", "-", "-")
				continue
			}
			sort.Float64s(v)
			fmt.Printf("  %-30s %10.3f %10.3f %10.3f  %d\n", name, median(v), v[0], v[len(v)-1], len(v))
		}
		exited, forced := 0, 0
		statuses := map[string]int{}
		minB, maxB := rs[0].respBytes, rs[0].respBytes
		for _, r := range rs {
			if r.exited {
				exited++
			}
			if r.forced {
				forced++
			}
			statuses[r.status]++
			if r.respBytes < minB {
				minB = r.respBytes
			}
			if r.respBytes > maxB {
				maxB = r.respBytes
			}
		}
		var st []string
		for k, n := range statuses {
			st = append(st, fmt.Sprintf("%s x%d", k, n))
		}
		sort.Strings(st)
		fmt.Printf("  Exited() true after Kill: %d/%d; forced kill (2 s graceful timeout hit): %d; process status: %s\n",
			exited, len(rs), forced, strings.Join(st, ", "))
		fmt.Printf("  schema answer size: %d..%d bytes\n", minB, maxB)
	}
}
