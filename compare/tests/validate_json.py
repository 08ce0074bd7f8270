#!/usr/bin/python3
# validate_json.py SCHEMA DOCUMENT: checks the schema itself, then the document against it,
# with Debian's python3-jsonschema; prints every fault and exits 1 if there is one.
import json
import sys

import jsonschema

schema = json.load(open(sys.argv[1]))
jsonschema.Draft202012Validator.check_schema(schema)
faults = list(jsonschema.Draft202012Validator(schema).iter_errors(json.load(open(sys.argv[2]))))
for fault in faults:
    print("/" + "/".join(str(step) for step in fault.absolute_path) + ": " + fault.message)
sys.exit(1 if faults else 0)
