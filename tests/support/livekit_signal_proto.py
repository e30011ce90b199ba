#!/usr/bin/env python3
# Cuts the signalling messages the LiveKit stand-in speaks out of the field
# lists in npm @livekit/protocol (protobuf-es v1 *_pb.js) and writes them as
# one lite-runtime proto3 schema. Run once per protocol version:
#   npm pack --ignore-scripts @livekit/protocol@1.50.3 && tar xzf livekit-protocol-1.50.3.tgz
#   tests/support/livekit_signal_proto.py package/src/gen > tests/support/livekit_signal.proto
import glob, os, re, sys

SCALARS = {1: "double", 2: "float", 3: "int64", 4: "uint64", 5: "int32", 6: "fixed64", 7: "fixed32",
           8: "bool", 9: "string", 12: "bytes", 13: "uint32", 15: "sfixed32", 16: "sfixed64",
           17: "sint32", 18: "sint64"}
WELL_KNOWN = {"Timestamp": "google.protobuf.Timestamp", "Duration": "google.protobuf.Duration",
              "Struct": "google.protobuf.Struct", "Any": "google.protobuf.Any"}
ROOTS = ["SignalRequest", "SignalResponse", "WrappedJoinRequest", "JoinRequest"]
# Only these members of the two envelopes: the rest stay unknown fields.
KEEP = {"SignalRequest": {"offer", "answer", "trickle", "add_track", "mute", "leave", "ping", "ping_req",
                          "subscription", "update_metadata", "sync_state", "update_layers", "track_setting"},
        "SignalResponse": {"join", "answer", "offer", "trickle", "update", "track_published", "leave", "mute",
                           "speakers_changed", "room_update", "pong", "pong_resp", "track_unpublished",
                           "refresh_token", "media_sections_requirement"}}
# Fields of kept messages whose types the stand-in never needs.
DROP = {"Room": {"version"}, "JoinResponse": {"client_configuration"}, "ServerInfo": set(),
        "ParticipantInfo": {"data_tracks"}, "JoinRequest": {"sync_state"}, "SignalRequest": set()}

src = sys.argv[1]
names, messages, enums = {}, {}, {}
decl = re.compile(r'export const (\w+) = /\*@__PURE__\*/ proto3\.(makeMessageType|makeEnum)\(\s*"([\w.]+)",\s*(\(\) => )?\[(.*?)\]\s*,?\s*(\{localName: "\w+"\},?\s*)?\);', re.S)
for path in sorted(glob.glob(os.path.join(src, "*_pb.js")) + glob.glob(os.path.join(src, "*", "*_pb.js"))):
    for m in decl.finditer(open(path).read()):
        var, what, full, _, body, _ = m.groups()
        names[var] = full
        if what == "makeEnum":
            enums[full] = [(int(n), v) for n, v in re.findall(r'\{no: (-?\d+), name: "(\w+)"', body)]
            continue
        fields = []
        for line in body.split("\n"):
            line = line.strip()
            if not line:
                continue
            fm = re.match(r'\{ no: (\d+), name: "(\w+)", kind: "(\w+)"(.*)\},?$', line)
            if not fm:
                raise SystemExit("unreadable field in %s: %s" % (full, line))
            no, name, kind, rest = fm.groups()
            f = {"no": int(no), "name": name, "kind": kind}
            if kind == "scalar":
                f["type"] = SCALARS[int(re.search(r'T: (\d+)', rest).group(1))]
            elif kind == "message":
                f["ref"] = re.search(r'T: (\w+)', rest).group(1)
            elif kind == "enum":
                f["ref"] = re.search(r'getEnumType\((\w+)\)', rest).group(1)
            elif kind == "map":
                f["key"] = SCALARS[int(re.search(r'K: (\d+)', rest).group(1))]
                vk, vt = re.search(r'V: \{kind: "(\w+)", T: ([^}]*)\}', rest).groups()
                if vk == "scalar":
                    f["value"] = ("scalar", SCALARS[int(re.match(r'(\d+)', vt).group(1))])
                elif vk == "enum":
                    f["value"] = ("ref", re.search(r'getEnumType\((\w+)\)', vt).group(1))
                else:
                    f["value"] = ("ref", vt.strip())
            oo = re.search(r'oneof: "(\w+)"', rest)
            f["oneof"] = oo.group(1) if oo else None
            f["label"] = "repeated " if "repeated: true" in rest else "optional " if "opt: true" in rest else ""
            fields.append(f)
        messages[full] = fields

def short(full):
    return full[len("livekit."):]

def kept_fields(full):
    top = short(full)
    out = []
    for f in messages[full]:
        if top in KEEP and f["oneof"] == "message" and f["name"] not in KEEP[top]:
            continue
        if f["name"] in DROP.get(top, ()):
            continue
        out.append(f)
    return out

def refs(f):
    if f["kind"] in ("message", "enum"):
        return [f["ref"]]
    if f["kind"] == "map" and f["value"][0] == "ref":
        return [f["value"][1]]
    return []

def type_name(var):
    return WELL_KNOWN[var] if var in WELL_KNOWN else "." + names[var]

def field_type(f):
    if f["kind"] == "scalar":
        return f["type"]
    if f["kind"] in ("message", "enum"):
        return type_name(f["ref"])
    v = f["value"]
    return "map<%s, %s>" % (f["key"], v[1] if v[0] == "scalar" else type_name(v[1]))

seen, imports, todo = set(), set(), ["livekit." + r for r in ROOTS]
while todo:
    full = todo.pop()
    if full in seen:
        continue
    seen.add(full)
    parent = full.rsplit(".", 1)[0]
    if parent != "livekit":
        todo.append(parent)
    if full in messages:
        for f in kept_fields(full):
            for r in refs(f):
                if r in WELL_KNOWN:
                    imports.add(WELL_KNOWN[r])
                else:
                    todo.append(names[r])

children = {}
for full in sorted(seen, key=lambda n: list(names.values()).index(n)):
    children.setdefault(full.rsplit(".", 1)[0], []).append(full)
lines = ["// The LiveKit signalling messages the stand-in speaks, cut out of npm",
         "// @livekit/protocol 1.50.3 by tests/support/livekit_signal_proto.py.",
         'syntax = "proto3";', "package livekit;", "option optimize_for = LITE_RUNTIME;"]
lines += ['import "google/protobuf/%s.proto";' % i.rsplit(".", 1)[1].lower() for i in sorted(imports)]
lines.append("")

def emit(full, pad):
    name = full.rsplit(".", 1)[1]
    if full in enums:
        lines.append("%senum %s {" % (pad, name))
        lines.extend("%s  %s = %d;" % (pad, v, no) for no, v in enums[full])
        lines.append(pad + "}")
        return
    lines.append("%smessage %s {" % (pad, name))
    for child in children.get(full, []):
        emit(child, pad + "  ")
    done = set()
    fields = kept_fields(full)
    for f in fields:
        if f["oneof"]:
            if f["oneof"] in done:
                continue
            done.add(f["oneof"])
            lines.append("%s  oneof %s {" % (pad, f["oneof"]))
            lines.extend("%s    %s %s = %d;" % (pad, field_type(g), g["name"], g["no"]) for g in fields
                         if g["oneof"] == f["oneof"])
            lines.append(pad + "  }")
        else:
            lines.append("%s  %s%s %s = %d;" % (pad, f["label"], field_type(f), f["name"], f["no"]))
    lines.append(pad + "}")

for full in children.get("livekit", []):
    emit(full, "")
sys.stdout.write("\n".join(lines) + "\n")
sys.stderr.write("%d types\n" % len(seen))
