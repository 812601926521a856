#!/usr/bin/python3
"""Checks what `vorn get --json` wrote against its documented schema, with jsonschema
(Debian: python3-jsonschema).

Usage: check_json_events.py SCHEMA EVENTS [UNSEEN...]

EVENTS holds one JSON object per line, as test_cli kept them from real runs. Every line
must be valid under the draft the schema names in "$schema", and every event the schema
documents must show up, with each of its fields, somewhere in the lines: a field the
program stopped writing, or one documented but never written, fails as surely as a line
that does not fit. The events named UNSEEN may be missing (a build whose tests cannot bring
them about), but any line of theirs must still fit. Exit 0 when all holds; else 1, with what
did not.
"""
import json
import sys

try:
    from jsonschema.exceptions import best_match
    from jsonschema.validators import validator_for
except ImportError:
    sys.exit("check_json_events.py: jsonschema is missing (Debian: python3-jsonschema, "
             "which scripts/install-deps.sh installs)")


def describe(error):
    where = "/".join(str(p) for p in error.absolute_path) or "the line"
    return f"{where}: {error.message}"


def named(schema, event, value):
    """Whether `value` names the documented `event` (its "event" field's const or enum)."""
    field = schema["$defs"][event].get("properties", {}).get("event", {})
    name = value.get("event") if isinstance(value, dict) else None
    return name is not None and (field.get("const") == name or name in field.get("enum", []))


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    unseen_ok = set(argv[3:])
    with open(argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    with open(argv[2], encoding="utf-8") as f:
        lines = f.read().splitlines()

    draft = validator_for(schema)  # the "$schema" it declares (2020-12)
    draft.check_schema(schema)
    whole = draft(schema)
    # One validator per documented event: the whole document with its oneOf replaced by
    # that event's $ref, so the event's own $refs resolve as they do in the whole, and its
    # errors are the event's own rather than "no branch fits".
    events = [branch["$ref"].removeprefix("#/$defs/") for branch in schema["oneOf"]]
    rest = {k: v for k, v in schema.items() if k != "oneOf"}
    by_event = {e: draft(dict(rest, **{"$ref": f"#/$defs/{e}"})) for e in events}
    seen = {e: set() for e in events}

    failures = []
    if not lines:
        failures.append(f"{argv[2]}: no lines to check")
    for number, line in enumerate(lines, 1):
        try:
            value = json.loads(line)
        except json.JSONDecodeError as e:
            failures.append(f"line {number}: not JSON ({e}): {line}")
            continue
        errors = list(whole.iter_errors(value))
        if errors:
            failures.append(f"line {number}: {line}")
            # The top oneOf says only that no event fits: the events of the line's own
            # name say why not, else the closest branch does.
            mine = [e for e in events if named(schema, e, value)]
            for event in mine:
                failures.extend(f"    as {event}: {describe(e)}"
                                for e in by_event[event].iter_errors(value))
            if not mine:
                failures.append(f"    {describe(best_match(errors))}")
        for event, validator in by_event.items():
            if validator.is_valid(value):
                seen[event].update(value)
    for event in events:
        if event in unseen_ok and not seen[event]:
            continue
        for field in schema["$defs"][event].get("properties", {}):
            if field not in seen[event]:
                failures.append(f"{event}.{field} is documented but never seen")

    if failures:
        print("\n".join(failures))
        print(f"{argv[2]}: does not match {argv[1]}")
        return 1
    print(f"{len(lines)} lines fit {argv[1]} ({draft.__name__}); every documented event "
          f"and field was seen")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
