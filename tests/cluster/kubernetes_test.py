#!/usr/bin/env python3
"""kubernetes_test.py SOURCEDIR: docs/kubernetes-job.yaml parses as two Jobs, an Indexed one of N
completions whose pods run the README's shard command (JOB_COMPLETION_INDEX in place of
SLURM_ARRAY_TASK_ID) and one that runs the README's merge. Exit 77 without PyYAML."""
import re
import sys

try:
    import yaml
except ImportError:
    print("SKIP: python3-yaml is not installed", file=sys.stderr)
    sys.exit(77)

src = sys.argv[1]
docs = list(yaml.safe_load_all(open(f"{src}/docs/kubernetes-job.yaml")))
readme = open(f"{src}/README.md").read()
block = readme.split("<!-- cluster test: slurm -->\n```sh\n", 1)[1].split("```", 1)[0]
wraps = re.findall(r"--wrap '([^']*)'", block)
assert len(wraps) == 2, wraps
shard_cmd, merge_cmd = wraps

by_step = {d["metadata"]["labels"]["step"]: d for d in docs}
assert sorted(by_step) == ["merge", "shards"], sorted(by_step)
for d in docs:
    assert d["apiVersion"] == "batch/v1" and d["kind"] == "Job", d["kind"]
    assert d["spec"]["template"]["spec"]["restartPolicy"] == "Never"

shards = by_step["shards"]["spec"]
n = int(re.search(r'--shard "\$SLURM_ARRAY_TASK_ID/(\d+)"', shard_cmd).group(1))
assert shards["completionMode"] == "Indexed", shards
assert shards["completions"] == n, (shards["completions"], n)
container = shards["template"]["spec"]["containers"][0]
assert container["command"][:2] == ["sh", "-c"], container["command"]
want = shard_cmd.replace("$SLURM_ARRAY_TASK_ID", "$JOB_COMPLETION_INDEX")
assert container["command"][2] == want, (container["command"][2], want)

merge = by_step["merge"]["spec"]["template"]["spec"]["containers"][0]
assert merge["command"] == ["sh", "-c", merge_cmd], (merge["command"], merge_cmd)
assert f"-of-{n}.csv" in merge_cmd
print(f"kubernetes: {len(docs)} Jobs, {n} shards, the README's commands")
