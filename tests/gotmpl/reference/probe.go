// Reference probe for the case tables in tests/gotmpl/testdata and
// tests/gotmpl_funcs/testdata: runs each case through Go's text/template or
// html/template (with the Sprig library, or the small function map below)
// and prints what Go answers. Not part of the build; fill.py uses it to
// write the expectations. Build it against the Debian packages golang-go
// and golang-github-masterminds-sprig-dev:
//
//   GO111MODULE=off GOPATH=/usr/share/gocode go build -o probe probe.go
//
// Input on stdin: a JSON array of cases {"t": text, "d": data, "n": name,
// "m": mode}; output: a JSON array of {"out", "err"}. JSON integers in the
// data become Go ints (uint64 beyond int64), other numbers float64.
package main

import (
	"bytes"
	"encoding/json"
	"errors"
	"fmt"
	"strings"
	htmltemplate "html/template"
	"os"
	"strconv"
	texttemplate "text/template"

	"github.com/Masterminds/sprig"
)

type tc struct {
	T string          `json:"t"`
	D json.RawMessage `json:"d"`
	N string          `json:"n"`
	M string          `json:"m"`
}

type res struct {
	Out string `json:"out"`
	Err string `json:"err"`
}

func conv(v interface{}) interface{} {
	switch x := v.(type) {
	case json.Number:
		if i, err := x.Int64(); err == nil {
			return int(i)
		}
		if u, err := strconv.ParseUint(string(x), 10, 64); err == nil {
			return u
		}
		f, _ := x.Float64()
		return f
	case map[string]interface{}:
		for k, e := range x {
			x[k] = conv(e)
		}
		return x
	case []interface{}:
		for i, e := range x {
			x[i] = conv(e)
		}
		return x
	}
	return v
}

var testFuncs = map[string]interface{}{
	"upper": strings.ToUpper,
	"fail":  func(s string) (string, error) { return "", errors.New(s) },
	"int64": func(i int) int64 { return int64(i) },
	"list":  func(v ...interface{}) []interface{} { return v },
	"strs":  func(v ...string) []string { return v },
	"dict": func(v ...interface{}) map[string]interface{} {
		m := map[string]interface{}{}
		for i := 0; i+1 < len(v); i += 2 {
			m[v[i].(string)] = v[i+1]
		}
		return m
	},
	"nilf": func() interface{} { return nil },
	"add":  func(a, b int) int { return a + b },
}

func run(c tc) (r res) {
	defer func() {
		if p := recover(); p != nil {
			r.Err = fmt.Sprintf("PANIC: %v", p)
		}
	}()
	var data interface{}
	if len(c.D) > 0 {
		dec := json.NewDecoder(bytes.NewReader(c.D))
		dec.UseNumber()
		if err := dec.Decode(&data); err != nil {
			return res{Err: "BADDATA " + err.Error()}
		}
		data = conv(data)
	}
	name := c.N
	if name == "" {
		name = "t"
	}
	var buf bytes.Buffer
	if c.M == "textb" || c.M == "htmlb" {
		if c.M == "textb" {
			t, err := texttemplate.New(name).Funcs(testFuncs).Parse(c.T)
			if err != nil {
				return res{Err: err.Error()}
			}
			if err := t.Execute(&buf, data); err != nil {
				return res{Out: buf.String(), Err: err.Error()}
			}
			return res{Out: buf.String()}
		}
		t, err := htmltemplate.New(name).Funcs(testFuncs).Parse(c.T)
		if err != nil {
			return res{Err: err.Error()}
		}
		if err := t.Execute(&buf, data); err != nil {
			return res{Out: buf.String(), Err: err.Error()}
		}
		return res{Out: buf.String()}
	}
	if c.M == "text" {
		t, err := texttemplate.New(name).Funcs(sprig.TxtFuncMap()).Parse(c.T)
		if err != nil {
			return res{Err: err.Error()}
		}
		if err := t.Execute(&buf, data); err != nil {
			return res{Out: buf.String(), Err: err.Error()}
		}
		return res{Out: buf.String()}
	}
	t, err := htmltemplate.New(name).Funcs(sprig.FuncMap()).Parse(c.T)
	if err != nil {
		return res{Err: err.Error()}
	}
	if err := t.Execute(&buf, data); err != nil {
		return res{Out: buf.String(), Err: err.Error()}
	}
	return res{Out: buf.String()}
}

func main() {
	var cases []tc
	dec := json.NewDecoder(os.Stdin)
	if err := dec.Decode(&cases); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(2)
	}
	out := make([]res, len(cases))
	for i, c := range cases {
		out[i] = run(c)
	}
	enc := json.NewEncoder(os.Stdout)
	enc.SetEscapeHTML(false)
	enc.SetIndent("", " ")
	enc.Encode(out)
}
