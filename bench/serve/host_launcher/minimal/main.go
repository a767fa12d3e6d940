// minimal-plugin: smallest go-plugin gRPC server that answers
// /tfplugin6.Provider/GetProviderSchema with a few fixed bytes.
package main

import (
	"context"
	"errors"
	"net/rpc"

	plugin "github.com/hashicorp/go-plugin"
	"google.golang.org/grpc"
)

// rawMsg satisfies grpc's proto codec (proto.Message + Marshaler/Unmarshaler)
// while carrying raw bytes, so no generated code is needed.
type rawMsg struct{ b []byte }

func (m *rawMsg) Reset()                   { m.b = m.b[:0] }
func (m *rawMsg) String() string           { return string(m.b) }
func (m *rawMsg) ProtoMessage()            {}
func (m *rawMsg) Marshal() ([]byte, error) { return m.b, nil }
func (m *rawMsg) Unmarshal(d []byte) error { m.b = append(m.b[:0], d...); return nil }

// GetProviderSchema.Response{provider: Schema{version: 1}}
var schemaAnswer = []byte{0x0a, 0x02, 0x08, 0x01}

var providerDesc = grpc.ServiceDesc{
	ServiceName: "tfplugin6.Provider",
	HandlerType: (*interface{})(nil),
	Methods: []grpc.MethodDesc{{
		MethodName: "GetProviderSchema",
		Handler: func(_ interface{}, _ context.Context, dec func(interface{}) error, _ grpc.UnaryServerInterceptor) (interface{}, error) {
			in := &rawMsg{}
			if err := dec(in); err != nil {
				return nil, err
			}
			return &rawMsg{b: schemaAnswer}, nil
		},
	}},
	Metadata: "tfplugin6.proto",
}

type provider struct{}

func (provider) Server(*plugin.MuxBroker) (interface{}, error) { return nil, errors.New("no net/rpc") }
func (provider) Client(*plugin.MuxBroker, *rpc.Client) (interface{}, error) {
	return nil, errors.New("no net/rpc")
}
func (provider) GRPCServer(_ *plugin.GRPCBroker, s *grpc.Server) error {
	s.RegisterService(&providerDesc, struct{}{})
	return nil
}
func (provider) GRPCClient(context.Context, *plugin.GRPCBroker, *grpc.ClientConn) (interface{}, error) {
	return nil, errors.New("server side only")
}

func main() {
	plugin.Serve(&plugin.ServeConfig{
		HandshakeConfig: plugin.HandshakeConfig{
			ProtocolVersion:  6,
			MagicCookieKey:   "TF_PLUGIN_MAGIC_COOKIE",
			MagicCookieValue: "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2",
		},
		VersionedPlugins: map[int]plugin.PluginSet{6: {"provider": provider{}}},
		GRPCServer:       plugin.DefaultGRPCServer,
	})
}
