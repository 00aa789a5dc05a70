#!/usr/bin/env python3
"""The include graph of src/ runs one way.

Reads every #include "..." line of src/ and fails on an include that one
room may not make of another (an upward edge), on an include that names no
file of src/, and on a chain of includes between files that closes a cycle.

Usage: check_includes.py SRC_DIR
"""
import os
import re
import sys

# What each room may include besides itself. Every room may read platform/,
# which reads nothing of src/ but itself.
#   api          the entry points: drives every other room
#   stats        the report: reads rate control's record and the state
#   ratecontrol  calls the codec pass and reads the state
#   codec        converts the frame and reads the state
#   convert      reads the state (its records' types only: the kernels take
#                their inputs as arguments)
#   state        the shared records and integer helpers
#   platform     the operating system
ALLOWED = {
    "api": {"codec", "ratecontrol", "stats", "convert", "state", "platform"},
    "stats": {"ratecontrol", "state", "platform"},
    "ratecontrol": {"codec", "state", "platform"},
    "codec": {"convert", "state", "platform"},
    "convert": {"state", "platform"},
    "state": {"platform"},
    "platform": set(),
    "win32": set(),
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCE = (".h", ".cpp", ".c", ".inc")


def rooms_are_ordered():
    """The allowed edges themselves form no cycle."""
    state = {}

    def visit(room):
        state[room] = "open"
        for other in ALLOWED[room]:
            if state.get(other) == "open" or (other not in state and not visit(other)):
                return False
        state[room] = "done"
        return True

    return all(state.get(room) == "done" or visit(room) for room in ALLOWED)


def main(src):
    faults = []
    if not rooms_are_ordered():
        faults.append("the allowed room order itself has a cycle")

    graph = {}
    for folder, _, names in os.walk(src):
        for name in sorted(names):
            if not name.endswith(SOURCE):
                continue
            path = os.path.relpath(os.path.join(folder, name), src).replace(os.sep, "/")
            room = path.split("/")[0]
            if room not in ALLOWED:
                faults.append(f"{path}: room '{room}' has no place in the order")
                continue
            with open(os.path.join(src, path), encoding="utf-8") as f:
                text = f.read()
            edges = []
            for number, line in enumerate(text.splitlines(), 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = m.group(1)
                where = f"{path}:{number}"
                if not os.path.isfile(os.path.join(src, target)):
                    faults.append(f'{where}: "{target}" is no file of src/ (includes name it from src/)')
                    continue
                other = target.split("/")[0]
                if other != room and other not in ALLOWED.get(room, set()):
                    faults.append(f'{where}: {room} may not include {other} ("{target}")')
                edges.append(target)
            graph[path] = edges

    # Cycles between files, each reported once by its first file.
    colour = {}
    stack = []

    def visit(node):
        colour[node] = "open"
        stack.append(node)
        for target in graph.get(node, []):
            if colour.get(target) == "open":
                cycle = stack[stack.index(target):] + [target]
                faults.append("include cycle: " + " -> ".join(cycle))
            elif target not in colour:
                visit(target)
        stack.pop()
        colour[node] = "done"

    for node in sorted(graph):
        if node not in colour:
            visit(node)

    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"include graph: {len(graph)} files, {sum(len(e) for e in graph.values())} includes, "
          "no upward edge, no cycle")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__.strip())
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
