// Reference probe for tests/golang/testdata/golden.json: runs every case
// through Go's standard library and writes what Go answers into the case's
// "out" (or "out_hex" when the answer is not UTF-8) and "err". Not part of
// the build. Build and run it with the Debian package golang-go:
//
//   GO111MODULE=off go build -o probe probe.go
//   ./probe ../testdata/golden.json
//
// A case is {"f": function, "in": [arguments]}. An argument is a JSON
// string, a number, or {"hex": "..."} for bytes that are not UTF-8; the
// operands of fmt.Sprintf are typed as operand() reads them.
package main

import (
	"bytes"
	"encoding/base32"
	"encoding/base64"
	"encoding/hex"
	"encoding/json"
	"fmt"
	"net/url"
	"os"
	"path"
	"strconv"
	"strings"
	"time"
	"unicode/utf8"
)

type golden struct {
	F      string            `json:"f"`
	In     []json.RawMessage `json:"in"`
	Out    interface{}       `json:"out,omitempty"`
	OutHex string            `json:"out_hex,omitempty"`
	Err    string            `json:"err,omitempty"`
}

func str(raw json.RawMessage) string {
	var s string
	if json.Unmarshal(raw, &s) == nil {
		return s
	}
	var h struct{ Hex string }
	if json.Unmarshal(raw, &h) == nil && h.Hex != "" {
		b, err := hex.DecodeString(h.Hex)
		if err == nil {
			return string(b)
		}
	}
	panic("bad argument " + string(raw))
}

func num(raw json.RawMessage) int64 {
	var n int64
	if err := json.Unmarshal(raw, &n); err != nil {
		panic("bad number " + string(raw))
	}
	return n
}

func float(raw json.RawMessage) float64 {
	f, err := strconv.ParseFloat(str(raw), 64)
	if err != nil {
		panic("bad float " + string(raw))
	}
	return f
}

// operand reads a printf operand: {"int": n}, {"uint": n}, {"float": "text"},
// {"str": "text"}, {"bool": b}, {"strs": [...]} or null.
func operand(raw json.RawMessage) interface{} {
	var o map[string]json.RawMessage
	if err := json.Unmarshal(raw, &o); err != nil || o == nil {
		return nil
	}
	for k, v := range o {
		switch k {
		case "int":
			return int(num(v))
		case "uint":
			var u uint64
			json.Unmarshal(v, &u)
			return uint(u)
		case "float":
			return float(v)
		case "str":
			return str(v)
		case "bool":
			var b bool
			json.Unmarshal(v, &b)
			return b
		case "strs":
			var l []string
			json.Unmarshal(v, &l)
			return l
		}
	}
	panic("bad operand " + string(raw))
}

func errText(err error) string {
	if err == nil {
		return ""
	}
	return err.Error()
}

func urlFields(u *url.URL) map[string]interface{} {
	m := map[string]interface{}{
		"scheme": u.Scheme, "opaque": u.Opaque, "host": u.Host, "path": u.Path,
		"raw_query": u.RawQuery, "fragment": u.Fragment, "force_query": u.ForceQuery,
		"hostname": u.Hostname(), "port": u.Port(), "string": u.String(),
	}
	if u.User != nil {
		m["user"] = u.User.String()
	}
	return m
}

// run answers the output and error of one case.
func run(f string, in []json.RawMessage) (interface{}, string) {
	switch f {
	case "strconv.Quote":
		return strconv.Quote(str(in[0])), ""
	case "strconv.QuoteToASCII":
		return strconv.QuoteToASCII(str(in[0])), ""
	case "strconv.QuoteRune":
		return strconv.QuoteRune(rune(num(in[0]))), ""
	case "strconv.Unquote":
		s, err := strconv.Unquote(str(in[0]))
		return s, errText(err)
	case "strconv.CanBackquote":
		return strconv.FormatBool(strconv.CanBackquote(str(in[0]))), ""
	case "strconv.FormatFloat":
		return strconv.FormatFloat(float(in[0]), str(in[1])[0], int(num(in[2])), int(num(in[3]))), ""
	case "strconv.ParseFloat":
		v, err := strconv.ParseFloat(str(in[0]), 64)
		return strconv.FormatFloat(v, 'g', -1, 64), errText(err)
	case "strconv.ParseInt":
		v, err := strconv.ParseInt(str(in[0]), int(num(in[1])), 64)
		return strconv.FormatInt(v, 10), errText(err)
	case "strconv.ParseUint":
		v, err := strconv.ParseUint(str(in[0]), int(num(in[1])), 64)
		return strconv.FormatUint(v, 10), errText(err)
	case "strings.TrimSpace":
		return strings.TrimSpace(str(in[0])), ""
	case "strings.Trim ASCII space":
		return strings.Trim(str(in[0]), " \t\n\v\f\r"), ""
	case "path.Clean":
		return path.Clean(str(in[0])), ""
	case "path.Join":
		return path.Join(str(in[0]), str(in[1])), ""
	case "base64.StdEncoding.EncodeToString":
		return base64.StdEncoding.EncodeToString([]byte(str(in[0]))), ""
	case "base64.StdEncoding.DecodeString":
		b, err := base64.StdEncoding.DecodeString(str(in[0]))
		if err != nil {
			return "", errText(err)
		}
		return string(b), ""
	case "base32.StdEncoding.EncodeToString":
		return base32.StdEncoding.EncodeToString([]byte(str(in[0]))), ""
	case "base32.StdEncoding.DecodeString":
		b, err := base32.StdEncoding.DecodeString(str(in[0]))
		if err != nil {
			return "", errText(err)
		}
		return string(b), ""
	case "time.ParseDuration":
		d, err := time.ParseDuration(str(in[0]))
		return strconv.FormatInt(int64(d), 10), errText(err)
	case "time.ParseInLocation UTC":
		t, err := time.ParseInLocation(str(in[0]), str(in[1]), time.UTC)
		if err != nil {
			return "", errText(err)
		}
		return t.String(), ""
	case "time.Time.Format":
		return time.Unix(num(in[0]), num(in[1])).In(time.FixedZone(str(in[2]), int(num(in[3])))).Format(str(in[4])), ""
	case "time.Duration.String":
		return time.Duration(num(in[0])).String(), ""
	case "url.Parse":
		u, err := url.Parse(str(in[0]))
		if err != nil {
			return nil, errText(err)
		}
		return urlFields(u), ""
	case "url.QueryEscape":
		return url.QueryEscape(str(in[0])), ""
	case "url.QueryUnescape":
		s, err := url.QueryUnescape(str(in[0]))
		return s, errText(err)
	case "url.ParseQuery.Encode":
		v, _ := url.ParseQuery(str(in[0]))
		return v.Encode(), ""
	case "fmt.Sprintf":
		args := make([]interface{}, 0, len(in)-1)
		for _, raw := range in[1:] {
			args = append(args, operand(raw))
		}
		return fmt.Sprintf(str(in[0]), args...), ""
	case "json.Marshal float64":
		var b bytes.Buffer
		err := json.NewEncoder(&b).Encode(float(in[0]))
		return strings.TrimSuffix(b.String(), "\n"), errText(err)
	}
	panic("unknown function " + f)
}

func main() {
	file := os.Args[1]
	data, err := os.ReadFile(file)
	if err != nil {
		panic(err)
	}
	var cases []golden
	if err := json.Unmarshal(data, &cases); err != nil {
		panic(err)
	}
	var out bytes.Buffer
	out.WriteString("[\n")
	for i, c := range cases {
		c.Out, c.OutHex, c.Err = nil, "", ""
		o, e := run(c.F, c.In)
		if s, ok := o.(string); ok && !utf8.ValidString(s) {
			c.OutHex = hex.EncodeToString([]byte(s))
		} else {
			c.Out = o
		}
		c.Err = e
		line, err := json.Marshal(c)
		if err != nil {
			panic(err)
		}
		out.WriteString(" ")
		out.Write(line)
		if i+1 < len(cases) {
			out.WriteString(",")
		}
		out.WriteString("\n")
	}
	out.WriteString("]\n")
	if err := os.WriteFile(file, out.Bytes(), 0o644); err != nil {
		panic(err)
	}
	fmt.Println(file, len(cases), "cases filled")
}
