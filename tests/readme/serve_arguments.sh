#!/usr/bin/env bash
# scripts/serve hands its arguments to `kuv-server serve`, a leading `--` dropped: run against a
# copy of the script beside a build step that does nothing and a program that prints its arguments.
#
#   serve_arguments.sh PATH/TO/scripts/serve
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts" "$work/build/server/kuv-server"
cp "$1" "$work/scripts/serve"
printf '#!/usr/bin/env bash\n' >"$work/scripts/build"
printf '#!/usr/bin/env bash\necho "$*"\n' >"$work/build/server/kuv-server/kuv-server"
chmod +x "$work/scripts/build" "$work/build/server/kuv-server/kuv-server"

failed=0
# arguments given | what the program gets
while IFS='|' read -r given expected; do
  # shellcheck disable=SC2086  # the arguments are split as a shell would
  got=$("$work/scripts/serve" $given)
  if [ "$got" != "$expected" ]; then
    echo "not ok - serve $given: the program got '$got', not '$expected'"
    failed=1
  else
    echo "ok - serve $given"
  fi
done <<'CASES'
-- --port 8080|serve --port 8080
--port 8080|serve --port 8080
|serve
-- -- x|serve -- x
--open-registration -- x|serve --open-registration -- x
CASES
exit $failed
