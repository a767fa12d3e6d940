#!/usr/bin/env python3
"""Emits the C++ of the SDK's operation groups and models from the API description.

    generate.py DESCRIPTION OUTDIR     writes OUTDIR/sdk/generated/*
    generate.py DESCRIPTION --list     prints the files it would write, one per line

Operation rows may also lie in groups/*.json beside DESCRIPTION (each {"operations": [...]}), so
that groups can be described in files of their own; they are read in file-name order after
DESCRIPTION's own rows. The output depends on nothing but these files: same input, same bytes.
"""

import json
import re
import sys
from pathlib import Path

MODELS_PER_TU = 13

CPP_KEYWORDS = {
    "alignas", "alignof", "and", "asm", "auto", "bool", "break", "case", "catch", "char", "class",
    "const", "constexpr", "continue", "default", "delete", "do", "double", "else", "enum",
    "explicit", "export", "extern", "false", "float", "for", "friend", "goto", "if", "inline", "int",
    "long", "mutable", "namespace", "new", "noexcept", "not", "nullptr", "operator", "or", "private",
    "protected", "public", "register", "return", "short", "signed", "sizeof", "static", "struct",
    "switch", "template", "this", "throw", "true", "try", "typedef", "typeid", "typename", "union",
    "unsigned", "using", "virtual", "void", "volatile", "while", "ctx", "ApiService",
}

SCALARS = {
    "string": ("std::string", "std::string()"),
    "int32": ("int32_t", "0"),
    "float32": ("float", "0"),
    "bool": ("bool", "false"),
    "any": ("Json", "Json()"),
    "map": ("JsonMap", "JsonMap()"),
}

QUERY_TYPES = {"string": "std::string", "int32": "int32_t", "bool": "bool"}


class DescriptionError(Exception):
    pass


def lower_camel(text):
    """zone_id -> zoneId, DatabaseResize -> databaseResize, include-revoked -> includeRevoked."""
    parts = [p for p in re.split(r"[_\-\s]+", text) if p]
    if not parts:
        raise DescriptionError("empty name")
    first = parts[0][0].lower() + parts[0][1:]
    return first + "".join(p[0].upper() + p[1:] for p in parts[1:])


def upper_camel(text):
    s = lower_camel(text)
    return s[0].upper() + s[1:]


def ident(name):
    return name + "_" if name in CPP_KEYWORDS else name


def snake(name):
    s = re.sub(r"(?<=[a-z0-9])([A-Z])", r"_\1", name)
    return s.lower()


def cstr(text):
    return json.dumps(text, ensure_ascii=True)


# ---------------------------------------------------------------------------------------------
# Description, with every derived name filled in


def group_files(path):
    return sorted((Path(path).parent / "groups").glob("*.json"))


def load(path):
    desc = json.loads(Path(path).read_text(encoding="utf-8"))
    for extra in group_files(path):
        desc["operations"] = desc["operations"] + json.loads(extra.read_text(encoding="utf-8"))["operations"]
    models = {m["name"]: m for m in desc["models"]}
    groups = [g["name"] for g in desc["groups"]]
    if len(set(groups)) != len(groups):
        raise DescriptionError("duplicate group")
    ops = []
    ids = set()
    for raw in desc["operations"]:
        o = dict(raw)
        if o["group"] not in groups:
            raise DescriptionError("operation %s: unknown group %s" % (o["name"], o["group"]))
        o["service"] = o["group"] + "APIService"
        o.setdefault("builder", "Api%sRequest" % o["name"])
        o.setdefault("operationId", "%s.%s" % (o["service"], o["name"]))
        if o["operationId"] in ids:
            raise DescriptionError("duplicate operation id " + o["operationId"])
        ids.add(o["operationId"])
        if o["method"] not in ("GET", "HEAD", "OPTIONS", "POST", "PUT", "PATCH", "DELETE"):
            raise DescriptionError("operation %s: method %s" % (o["name"], o["method"]))
        names = {p.get("placeholder"): p for p in o.get("pathParams", [])}
        params = []
        for ph in re.findall(r"\{([^}]+)\}", o["path"]):
            if any(p["placeholder"] == ph for p in params):
                continue
            p = dict(names.get(ph, {}))
            p["placeholder"] = ph
            p.setdefault("field", lower_camel(ph))
            p.setdefault("type", "string")
            params.append(p)
        o["pathParams"] = params
        for q in o.setdefault("query", []):
            q.setdefault("field", lower_camel(q["key"]))
            q.setdefault("setter", upper_camel(q["field"]))
            if q["type"] not in QUERY_TYPES:
                raise DescriptionError("operation %s: query type %s" % (o["name"], q["type"]))
        for h in o.setdefault("headers", []):
            h.setdefault("field", lower_camel(h["key"]))
            h.setdefault("setter", upper_camel(h["field"]))
            if h["type"] not in QUERY_TYPES:
                raise DescriptionError("operation %s: header type %s" % (o["name"], h["type"]))
        if o.get("body"):
            b = o["body"]
            if b["model"] not in models:
                raise DescriptionError("operation %s: unknown body model %s" % (o["name"], b["model"]))
            b.setdefault("field", lower_camel(b["model"]))
            b.setdefault("setter", upper_camel(b["field"]))
        result = o["result"]
        if result.startswith("model:"):
            if result[6:] not in models:
                raise DescriptionError("operation %s: unknown result model" % o["name"])
        elif result not in ("untyped", "map", "none"):
            raise DescriptionError("operation %s: result %s" % (o["name"], result))
        ops.append(o)
    for m in models.values():
        for f in m.get("fields", []):
            base = f["type"][5:-1] if f["type"].startswith("list<") else f["type"]
            if base not in SCALARS and base not in models:
                raise DescriptionError("model %s: unknown type %s" % (m["name"], f["type"]))
            if f["class"] not in ("required", "optional", "nullable"):
                raise DescriptionError("model %s: class %s" % (m["name"], f["class"]))
    return groups, ops, models


def model_order(models):
    """Generated models, each after the models its fields hold."""
    done, order = set(), []

    def visit(name, path=()):
        if name in done:
            return
        if name in path:
            raise DescriptionError("model cycle at " + name)
        m = models[name]
        for f in m.get("fields", []):
            base = f["type"][5:-1] if f["type"].startswith("list<") else f["type"]
            if base in models and not models[base].get("handwritten"):
                visit(base, path + (name,))
        done.add(name)
        order.append(name)

    for name in sorted(n for n, m in models.items() if not m.get("handwritten")):
        visit(name)
    return order


# ---------------------------------------------------------------------------------------------
# Models


def value_type(t):
    if t.startswith("list<"):
        return "std::vector<%s>" % value_type(t[5:-1])
    if t in SCALARS:
        return SCALARS[t][0]
    return t  # a model


def nullable_type(t):
    return {"string": "NullableString", "int32": "NullableInt32"}.get(t, "Nullable" + t)


def is_list(t):
    return t.startswith("list<")


def field_decl(f):
    t, c = f["type"], f["class"]
    if c == "nullable":
        return nullable_type(t)
    if c == "optional" or is_list(t) or t in ("map", "any"):
        return "std::optional<%s>" % value_type(t)
    return value_type(t)


def field_init(f):
    if f["class"] == "required" and f["type"] in ("int32", "float32", "bool"):
        return " = " + SCALARS[f["type"]][1]
    return ""


def emit_model_decl(m, out):
    name = m["name"]
    fields = m["fields"]
    strict = any(f["class"] == "required" for f in fields)
    out.append("// %s%s" % (name, " (strict decoder: required keys %s)" % ", ".join(
        '"%s"' % f["key"] for f in fields if f["class"] == "required") if strict else ""))
    out.append("class %s final : public MappedNullable {" % name)
    out.append(" public:")
    for f in fields:
        note = f["class"]
        if f.get("pattern"):
            note += "; documented values: " + f["pattern"]
        out.append("  %s %s%s;  // %s, %s" % (field_decl(f), f["name"], field_init(f), cstr(f["key"]), note))
    out.append("")
    for f in fields:
        n, t, c = f["name"], f["type"], f["class"]
        vt = value_type(t)
        if t == "any":
            out.append("  Json Get%s() const;" % n)
            out.append("  std::pair<const Json*, bool> Get%sOk() const;" % n)
        else:
            out.append("  %s Get%s() const;" % (vt, n))
            out.append("  std::pair<const %s*, bool> Get%sOk() const;" % (vt, n))
        if c != "required":
            out.append("  bool Has%s() const;" % n)
        out.append("  void Set%s(%s v);" % (n, vt))
        if c == "nullable":
            out.append("  void Set%sNil();" % n)
            out.append("  void Unset%s();" % n)
    out.append("")
    out.append("  ze5::Result<Json> ToMap() const override;")
    out.append("  ze5::Result<std::string> MarshalJSON() const override;")
    if strict:
        out.append("  // Required keys first, then no key besides the model's own; unchanged on failure.")
        out.append("  ze5::Status UnmarshalJSON(std::string_view text);")
    out.append("  ze5::Status DecodeJSON(std::string_view text) override;")
    out.append("  ze5::Status DecodeValue(const Json& value) override;")
    out.append("  std::string_view TypeName() const override { return %s; }" % cstr(name))
    out.append("  std::string TextForm() const;")
    out.append("};")
    out.append("")
    # Accessors that also accept a missing model.
    for f in fields:
        n, t, c = f["name"], f["type"], f["class"]
        vt = "Json" if t == "any" else value_type(t)
        pt = "const Json*" if t == "any" else "const %s*" % vt
        out.append("inline %s Get%s(const %s* m) { return m ? m->Get%s() : %s{}; }" % (vt, n, name, n, vt))
        out.append("inline std::pair<%s, bool> Get%sOk(const %s* m) {" % (pt, n, name))
        out.append("  return m ? m->Get%sOk() : std::pair<%s, bool>{nullptr, false};" % (n, pt))
        out.append("}")
        if c != "required":
            out.append("inline bool Has%s(const %s* m) { return m && m->Has%s(); }" % (n, name, n))
    out.append("")


def emit_model_def(m, out):
    name = m["name"]
    fields = m["fields"]
    strict = any(f["class"] == "required" for f in fields)
    for f in fields:
        n, t, c = f["name"], f["type"], f["class"]
        vt = value_type(t)
        zero = SCALARS[t][1] if t in SCALARS else "%s{}" % vt
        if is_list(t):
            zero = "%s{}" % vt
        if t == "any":
            out.append("Json %s::Get%s() const { return %s ? *%s : Json(); }" % (name, n, n, n))
            out.append("std::pair<const Json*, bool> %s::Get%sOk() const {" % (name, n))
            out.append("  return %s ? std::pair<const Json*, bool>{&*%s, true} : std::pair<const Json*, bool>{nullptr, false};" % (n, n))
            out.append("}")
        elif c == "required" and not (is_list(t) or t == "map"):
            out.append("%s %s::Get%s() const { return %s; }" % (vt, name, n, n))
            out.append("std::pair<const %s*, bool> %s::Get%sOk() const { return {&%s, true}; }" % (vt, name, n, n))
        elif c == "required":  # a list that starts absent
            out.append("%s %s::Get%s() const { return %s ? *%s : %s; }" % (vt, name, n, n, n, zero))
            out.append("std::pair<const %s*, bool> %s::Get%sOk() const { return {%s ? &*%s : nullptr, true}; }" % (vt, name, n, n, n))
        elif c == "optional":
            out.append("%s %s::Get%s() const { return %s ? *%s : %s; }" % (vt, name, n, n, n, zero))
            if t == "map":
                out.append("std::pair<const %s*, bool> %s::Get%sOk() const {" % (vt, name, n))
                out.append("  static const JsonMap empty;")
                out.append("  return %s ? std::pair<const JsonMap*, bool>{&*%s, true} : std::pair<const JsonMap*, bool>{&empty, false};" % (n, n))
                out.append("}")
            else:
                out.append("std::pair<const %s*, bool> %s::Get%sOk() const {" % (vt, name, n))
                out.append("  return %s ? std::pair<const %s*, bool>{&*%s, true} : std::pair<const %s*, bool>{nullptr, false};" % (n, vt, n, vt))
                out.append("}")
        else:  # nullable
            out.append("%s %s::Get%s() const { return %s.Get() ? *%s.Get() : %s; }" % (vt, name, n, n, n, zero))
            out.append("std::pair<const %s*, bool> %s::Get%sOk() const { return {%s.Get(), %s.IsSet()}; }" % (vt, name, n, n, n))
        if c == "optional":
            out.append("bool %s::Has%s() const { return %s.has_value(); }" % (name, n, n))
        elif c == "nullable":
            out.append("bool %s::Has%s() const { return %s.IsSet(); }" % (name, n, n))
        if c == "nullable":
            out.append("void %s::Set%s(%s v) { %s.Set(std::move(v)); }" % (name, n, vt, n))
            out.append("void %s::Set%sNil() { %s.Set(static_cast<const %s*>(nullptr)); }" % (name, n, n, vt))
            out.append("void %s::Unset%s() { %s.Unset(); }" % (name, n, n))
        else:
            out.append("void %s::Set%s(%s v) { %s = std::move(v); }" % (name, n, vt, n))
    out.append("")

    # ToMap: required always, optional when present, nullable when set; declared order.
    out.append("ze5::Result<Json> %s::ToMap() const {" % name)
    out.append("  Json m = Json::object();")
    for f in fields:
        n, k, c = f["name"], cstr(f["key"]), f["class"]
        if c == "required":
            out.append("  m[%s] = encoding::ToValue(%s);" % (k, n))
        elif c == "optional":
            out.append("  if (%s) m[%s] = encoding::ToValue(*%s);" % (n, k, n))
        else:
            out.append("  if (%s.IsSet()) m[%s] = encoding::ToValue(%s);" % (n, k, n))
    out.append("  return m;")
    out.append("}")
    out.append("")

    # MarshalJSON: the same keys, in byte order.
    out.append("ze5::Result<std::string> %s::MarshalJSON() const {" % name)
    out.append("  std::string out = \"{\";")
    if fields:
        out.append("  bool first = true;")
        out.append("  auto key = [&](std::string_view k) {")
        out.append("    if (!first) out += ',';")
        out.append("    first = false;")
        out.append("    out += k;")
        out.append("  };")
    for f in sorted(fields, key=lambda f: f["key"].encode("utf-8")):
        n, c = f["name"], f["class"]
        quoted = cstr(json.dumps(f["key"]) + ":")
        cond = {"required": None, "optional": "%s" % n, "nullable": "%s.IsSet()" % n}[c]
        value = "*%s" % n if c == "optional" else n
        body = ["key(%s);" % quoted,
                "if (auto st = encoding::Write(out, %s); !st) return ze5::Fail(st.error());" % value]
        if cond:
            out.append("  if (%s) {" % cond)
            out.extend("    " + b for b in body)
            out.append("  }")
        else:
            out.append("  {")
            out.extend("    " + b for b in body)
            out.append("  }")
    out.append("  out += '}';")
    out.append("  return out;")
    out.append("}")
    out.append("")

    # Decoding.
    keys = ", ".join(cstr(f["key"]) for f in fields)
    required = ", ".join(cstr(f["key"]) for f in fields if f["class"] == "required")
    out.append("ze5::Status %s::DecodeValue(const Json& value) {" % name)
    if strict:
        out.append("  const Json obj = value.is_null() ? Json::object() : value;")
        out.append("  if (!obj.is_object()) return decoding::WrongType(obj, %s, \"map[string]interface {}\");" % cstr(name))
        out.append("  if (auto st = decoding::CheckRequired(obj, {%s}); !st) return st;" % required)
        out.append("  if (auto st = decoding::RefuseUnknown(obj, {%s}, %s); !st) return st;" % (keys, cstr(name)))
        out.append("  %s fresh;" % name)
    else:
        out.append("  if (value.is_null()) return {};")
        out.append("  if (!value.is_object()) return decoding::WrongType(value, %s, %s);" % (cstr(name), cstr(name)))
        out.append("  const Json& obj = value;")
        out.append("  %s fresh = *this;" % name)
    for f in fields:
        n, k, c, t = f["name"], f["key"], f["class"], f["type"]
        where = cstr("%s.%s" % (name, k))
        if c == "nullable":
            fn = "NullableField"
        elif c == "optional" or is_list(t) or t in ("map", "any"):
            fn = "Optional"
        else:
            fn = "Required"
        out.append("  if (auto it = obj.find(%s); it != obj.end()) {" % cstr(k))
        out.append("    if (auto st = decoding::%s(*it, fresh.%s, %s); !st) return st;" % (fn, n, where))
        out.append("  }")
    out.append("  *this = std::move(fresh);")
    out.append("  return {};")
    out.append("}")
    out.append("")
    if strict:
        out.append("ze5::Status %s::UnmarshalJSON(std::string_view text) {" % name)
        out.append("  auto obj = decoding::ParseStrict(text, {%s});" % required)
        out.append("  if (!obj) return ze5::Fail(obj.error());")
        out.append("  return DecodeValue(*obj);")
        out.append("}")
        out.append("")
        out.append("ze5::Status %s::DecodeJSON(std::string_view text) { return UnmarshalJSON(text); }" % name)
    else:
        out.append("ze5::Status %s::DecodeJSON(std::string_view text) {" % name)
        out.append("  auto parsed = ParseJSON(text, false);")
        out.append("  if (!parsed) return ze5::Fail(parsed.error());")
        out.append("  return DecodeValue(*parsed);")
        out.append("}")
    out.append("")

    # Text form for error texts: the fields that hold something, by name.
    out.append("std::string %s::TextForm() const {" % name)
    out.append("  std::string out = \"{\";")
    for f in fields:
        n, c = f["name"], f["class"]
        if c == "required":
            out.append("  out += std::string(out.size() > 1 ? \" \" : \"\") + %s + TextOf(%s);" % (cstr(n + ":"), n))
        elif c == "optional":
            out.append("  if (%s) out += std::string(out.size() > 1 ? \" \" : \"\") + %s + TextOf(*%s);" % (n, cstr(n + ":"), n))
        else:
            out.append("  if (%s.IsSet()) out += std::string(out.size() > 1 ? \" \" : \"\") + %s + TextOf(%s);" % (n, cstr(n + ":"), n))
    out.append("  return out + \"}\";")
    out.append("}")
    out.append("")


HEADER_NOTE = "// Generated from sdk/api/description.json by sdk/gen/generate.py. Do not edit.\n"


def gen_models(models, order):
    files = {}
    h = [HEADER_NOTE + "#pragma once", "",
         "#include <cstdint>", "#include <optional>", "#include <string>", "#include <string_view>",
         "#include <utility>", "#include <vector>", "",
         "#include \"common/result.h\"", "#include \"sdk/runtime/json.h\"", "#include \"sdk/runtime/model.h\"", "",
         "namespace ze5api {", ""]
    nullable_models = sorted({f["type"] for m in models.values() for f in m.get("fields", [])
                              if f["class"] == "nullable" and f["type"] in models})
    for name in order:
        emit_model_decl(models[name], h)
        if name in nullable_models:
            h.append("using %s = Nullable<%s>;" % (nullable_type(name), name))
            h.append("")
    h.append("}  // namespace ze5api")
    files["models.h"] = "\n".join(h) + "\n"
    names = sorted(order)
    for i in range(0, max(len(names), 1), MODELS_PER_TU):
        chunk = names[i:i + MODELS_PER_TU]
        c = [HEADER_NOTE + "#include \"sdk/generated/models.h\"", "", "#include \"sdk/runtime/text.h\"", "",
             "namespace ze5api {", ""]
        for name in chunk:
            emit_model_def(models[name], c)
        c.append("}  // namespace ze5api")
        files["models_%d.cpp" % (i // MODELS_PER_TU)] = "\n".join(c) + "\n"
    return files


# ---------------------------------------------------------------------------------------------
# Operation groups


def result_type(o):
    r = o["result"]
    if r == "untyped":
        return "Json"
    if r == "map":
        return "JsonMap"
    if r == "none":
        return "void"
    return "std::optional<%s>" % r[6:]


def param_type(p):
    return QUERY_TYPES.get(p["type"], "std::string")


def emit_group_header(group, ops):
    svc = group + "APIService"
    h = [HEADER_NOTE + "#pragma once", "",
         "#include <cstdint>", "#include <optional>", "#include <string>", "",
         "#include \"common/context.h\"", "#include \"sdk/generated/models.h\"", "#include \"sdk/runtime/json.h\"",
         "#include \"sdk/runtime/operation.h\"", "#include \"sdk/runtime/service.h\"", "",
         "namespace ze5api {", "", "class %s;" % svc, ""]
    for o in ops:
        b = o["builder"]
        h.append("// %s %s (%s)" % (o["method"], o["path"], o["operationId"]))
        h.append("class %s {" % b)
        h.append(" public:")
        for q in o["query"] + o["headers"]:
            h.append("  %s %s(%s v) const;" % (b, q["setter"], param_type(q)))
        if o.get("body"):
            h.append("  %s %s(const ::ze5api::%s& v) const;" % (b, o["body"]["setter"], o["body"]["model"]))
        h.append("  ApiResult<%s> Execute() const;" % result_type(o))
        h.append("")
        h.append("  const %s* ApiService = nullptr;" % svc)
        h.append("")
        h.append(" private:")
        h.append("  friend class %s;" % svc)
        h.append("  ze5::Context ctx;")
        for p in o["pathParams"]:
            h.append("  %s %s;" % (param_type(p), ident(p["field"])))
        for q in o["query"] + o["headers"]:
            h.append("  std::optional<%s> %s;" % (param_type(q), ident(q["field"])))
        if o.get("body"):
            h.append("  std::optional<::ze5api::%s> %s;" % (o["body"]["model"], ident(o["body"]["field"])))
        h.append("};")
        h.append("")
    h.append("// The %s group: a handle on the shared service record." % group)
    h.append("class %s {" % svc)
    h.append(" public:")
    h.append("  explicit %s(service& common) : common_(&common) {}" % svc)
    h.append("  APIClient* client() const { return common_->client; }")
    h.append("  const service* common() const { return common_; }")
    for o in ops:
        args = ", ".join(["const ze5::Context& ctx"] + ["%s %s" % (param_type(p), ident(p["field"])) for p in o["pathParams"]])
        h.append("")
        h.append("  %s %s(%s) const;" % (o["builder"], o["name"], args))
        rt = result_type(o)
        h.append("  ApiResult<%s> %sExecute(const %s& r) const;" % (rt, o["name"], o["builder"]))
    h.append("")
    h.append(" private:")
    h.append("  service* common_;")
    h.append("};")
    h.append("")
    h.append("}  // namespace ze5api")
    return "\n".join(h) + "\n"


def default_literal(q):
    d = q["default"]
    if q["type"] == "string":
        return "std::string(%s)" % cstr(d)
    if q["type"] == "bool":
        return "true" if d else "false"
    return "int32_t{%d}" % int(d)


def emit_group_source(group, ops, header):
    svc = group + "APIService"
    c = [HEADER_NOTE + "#include \"sdk/generated/%s\"" % header, "", "#include <utility>", "",
         "#include \"sdk/runtime/client.h\"", "", "namespace ze5api {", ""]
    for o in ops:
        b, rt = o["builder"], result_type(o)
        for q in o["query"] + o["headers"]:
            c.append("%s %s::%s(%s v) const {" % (b, b, q["setter"], param_type(q)))
            c.append("  %s r = *this;" % b)
            c.append("  r.%s = std::move(v);" % ident(q["field"]))
            c.append("  return r;")
            c.append("}")
            c.append("")
        if o.get("body"):
            bd = o["body"]
            c.append("%s %s::%s(const ::ze5api::%s& v) const {" % (b, b, bd["setter"], bd["model"]))
            c.append("  %s r = *this;" % b)
            c.append("  r.%s = v;" % ident(bd["field"]))
            c.append("  return r;")
            c.append("}")
            c.append("")
        c.append("ApiResult<%s> %s::Execute() const { return ApiService->%sExecute(*this); }" % (rt, b, o["name"]))
        c.append("")
        args = ", ".join(["const ze5::Context& ctx"] + ["%s %s" % (param_type(p), ident(p["field"])) for p in o["pathParams"]])
        c.append("%s %s::%s(%s) const {" % (b, svc, o["name"], args))
        c.append("  %s r;" % b)
        c.append("  r.ctx = ctx;")
        c.append("  r.ApiService = this;")
        for p in o["pathParams"]:
            c.append("  r.%s = std::move(%s);" % (ident(p["field"]), ident(p["field"])))
        c.append("  return r;")
        c.append("}")
        c.append("")
        c.append("ApiResult<%s> %s::%sExecute(const %s& r) const {" % (rt, svc, o["name"], b))
        c.append("  static constexpr OperationInfo kOp{%s, %s, %s, %s};" % (
            cstr(o["operationId"]), cstr(o["method"]), cstr(o["path"]), "true" if o["decode422"] else "false"))
        c.append("  OperationCall call(*common_, r.ctx, kOp);")
        c.append("  if (!call.ok()) return call.Failed<%s>();" % rt)
        for p in o["pathParams"]:
            c.append("  call.PathParam(%s, parameterValueToString(r.%s, %s));" % (
                cstr("{%s}" % p["placeholder"]), ident(p["field"]), cstr(p["field"])))
        bd = o.get("body")
        if bd and bd["required"]:
            c.append("  if (!r.%s) return MissingBody<%s>(%s);" % (ident(bd["field"]), rt, cstr(bd["field"])))
        for q in o["query"]:
            if "default" in q:
                c.append("  AddQuery(call.query(), %s, r.%s, %s);" % (cstr(q["key"]), ident(q["field"]), default_literal(q)))
            else:
                c.append("  AddQuery(call.query(), %s, r.%s);" % (cstr(q["key"]), ident(q["field"])))
        for hd in o["headers"]:
            c.append("  if (r.%s) parameterAddToHeaderOrQuery(call.headers(), %s, *r.%s, \"\", \"\");" % (
                ident(hd["field"]), cstr(hd["key"]), ident(hd["field"])))
        if bd:
            # An absent optional body is still passed: it goes out as the JSON null.
            c.append("  const Body body = Body::Model(r.%s ? &*r.%s : nullptr);" % (ident(bd["field"]), ident(bd["field"])))
            body_arg = "&body"
        else:
            body_arg = "nullptr"
        if rt == "void":
            c.append("  return call.Run(%s, nullptr);" % body_arg)
        else:
            c.append("  ApiResult<%s> out;" % rt)
            if o["result"].startswith("model:"):
                m = o["result"][6:]
                # The result is a reference: an empty body or the JSON null leaves it absent, and
                # it is set only from a record whose whole decoding succeeded.
                c.append("  auto decoder = [&](std::string_view b, std::string_view ct) -> ze5::Status {")
                c.append("    if (b.empty()) return {};")
                c.append("    if (!IsXMLMediaType(ct) && IsJSONMediaType(ct)) {")
                c.append("      if (auto v = ParseJSON(b, false); v && v->is_null()) return {};")
                c.append("    }")
                c.append("    %s m;" % m)
                c.append("    auto st = call.client().decode(m, b, ct);")
                c.append("    if (st) out.value = std::move(m);")
                c.append("    return st;")
                c.append("  };")
            else:
                c.append("  auto decoder = [&](std::string_view b, std::string_view ct) {")
                c.append("    return call.client().decode(out.value, b, ct);")
                c.append("  };")
            c.append("  ApiResult<void> run = call.Run(%s, decoder);" % body_arg)
            c.append("  out.response = std::move(run.response);")
            c.append("  out.error = std::move(run.error);")
            c.append("  return out;")
        c.append("}")
        c.append("")
    c.append("}  // namespace ze5api")
    return "\n".join(c) + "\n"


def gen_groups(groups, ops):
    files = {}
    includes = []
    for g in groups:
        gops = sorted((o for o in ops if o["group"] == g), key=lambda o: o["name"])
        header = "api_%s.h" % snake(g)
        includes.append(header)
        files[header] = emit_group_header(g, gops)
        if gops:
            files["api_%s.cpp" % snake(g)] = emit_group_source(g, gops, header)
    h = [HEADER_NOTE + "#pragma once", ""] + ["#include \"sdk/generated/%s\"" % i for i in includes]
    h += ["", "// X(field, service type) for every operation group, in the APIClient's field order.",
          "#define ZE5API_GROUPS(X) \\"]
    h += ["  X(%sAPI, %sAPIService)%s" % (g, g, " \\" if i + 1 < len(groups) else "") for i, g in enumerate(groups)]
    files["groups.h"] = "\n".join(h) + "\n"
    return files


# ---------------------------------------------------------------------------------------------
# A table of every operation and model for the generic tests


def gen_registry(ops, order):
    c = [HEADER_NOTE + "#include \"sdk/generated/registry.h\"", "", "#include \"sdk/runtime/client.h\"", "",
         "namespace ze5api::registry {", "", "namespace {", ""]
    qget = {"string": "std::get<std::string>", "int32": "std::get<int32_t>", "bool": "std::get<bool>"}
    for o in ops:
        fn = "Invoke_%s_%s" % (o["group"], o["name"])
        c.append("Outcome %s(const APIClient& client, const ze5::Context& ctx, const Args& a) {" % fn)
        c.append("  (void)a;")
        pargs = "".join(", a.path.at(%d)" % i for i in range(len(o["pathParams"])))
        c.append("  auto req = client.%sAPI.%s(ctx%s);" % (o["group"], o["name"], pargs))
        for q in o["query"]:
            c.append("  if (auto it = a.query.find(%s); it != a.query.end()) req = req.%s(%s(it->second));" % (
                cstr(q["key"]), q["setter"], qget[q["type"]]))
        for hd in o["headers"]:
            c.append("  if (auto it = a.headers.find(%s); it != a.headers.end()) req = req.%s(%s(it->second));" % (
                cstr(hd["key"]), hd["setter"], qget[hd["type"]]))
        if o.get("body"):
            c.append("  if (a.body) req = req.%s(dynamic_cast<const %s&>(*a.body));" % (o["body"]["setter"], o["body"]["model"]))
        c.append("  auto r = req.Execute();")
        c.append("  Outcome out;")
        res = o["result"]
        if res == "untyped":
            c.append("  out.result = r.value;")
        elif res == "map":
            c.append("  out.result = encoding::ToValue(r.value);")
        elif res.startswith("model:"):
            c.append("  if (r.value) out.result = encoding::ToValue(*r.value);")
        if res != "none":
            c.append("  out.has_result = true;")
        c.append("  out.response = std::move(r.response);")
        c.append("  out.error = std::move(r.error);")
        c.append("  return out;")
        c.append("}")
        c.append("")
    c.append("}  // namespace")
    c.append("")
    c.append("const std::map<std::string, Invoker>& Operations() {")
    c.append("  static const std::map<std::string, Invoker> table = {")
    for o in ops:
        c.append("      {%s, &Invoke_%s_%s}," % (cstr(o["operationId"]), o["group"], o["name"]))
    c.append("  };")
    c.append("  return table;")
    c.append("}")
    c.append("")
    c.append("std::unique_ptr<MappedNullable> NewModel(std::string_view name) {")
    for name in sorted(order):
        c.append("  if (name == %s) return std::make_unique<%s>();" % (cstr(name), name))
    c.append("  return nullptr;")
    c.append("}")
    c.append("")
    c.append("}  // namespace ze5api::registry")
    h = HEADER_NOTE + """#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/context.h"
#include "http/http.h"
#include "sdk/runtime/json.h"
#include "sdk/runtime/model.h"

namespace ze5api {
class APIClient;
}

// Every operation callable by its id with arguments given as data, and every model made by its
// name: lets one test walk the whole description.
namespace ze5api::registry {

using Scalar = std::variant<std::string, int32_t, bool>;

struct Args {
  std::vector<std::string> path;          // path parameters in template order
  std::map<std::string, Scalar> query;    // query parameters to set, by key
  std::map<std::string, Scalar> headers;  // header parameters to set, by key
  const MappedNullable* body = nullptr;   // the body to set, if any
};

struct Outcome {
  Json result;              // the result as JSON (a model through ToMap)
  bool has_result = false;  // false for operations without a result
  std::optional<ze5::http::Response> response;
  ze5::Err error;
};

using Invoker = Outcome (*)(const APIClient&, const ze5::Context&, const Args&);

const std::map<std::string, Invoker>& Operations();
std::unique_ptr<MappedNullable> NewModel(std::string_view name);

}  // namespace ze5api::registry
"""
    return {"registry.h": h, "registry.cpp": "\n".join(c) + "\n"}


def generate(path):
    groups, ops, models = load(path)
    order = model_order(models)
    files = {}
    files.update(gen_models(models, order))
    files.update(gen_groups(groups, ops))
    files.update(gen_registry(ops, order))
    return files


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    try:
        files = generate(argv[1])
    except (DescriptionError, KeyError, ValueError) as e:
        sys.stderr.write("generate.py: %s: %s\n" % (argv[1], e))
        return 1
    if argv[2] == "--list":
        for name in sorted(files):
            print("sdk/generated/" + name)
        return 0
    out = Path(argv[2]) / "sdk" / "generated"
    out.mkdir(parents=True, exist_ok=True)
    for name, text in sorted(files.items()):
        (out / name).write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
