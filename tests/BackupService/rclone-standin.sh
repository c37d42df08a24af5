#!/bin/bash
if [ "$1" = purge ] && [ "$STANDIN_MODE" = purgefail ] && [[ "$2" == *2019* ]]; then exit 1; fi
if [ "$1" != "sync" ]; then echo "$STANDIN_TAG $1" >> "$STANDIN_LOG"; exec /usr/bin/rclone "$@"; fi
echo "$STANDIN_TAG start" >> "$STANDIN_LOG"
case "$STANDIN_MODE" in
  wait) while [ ! -e "$STANDIN_GO" ]; do sleep 0.05; done ;;
  stubborn) trap '' TERM; echo started > "$STANDIN_GO.started"; while true; do sleep 0.05; done ;;
  signal) kill -TERM $$ ;;
  warnings)
    for i in $(seq 1 25); do
      echo "{\"level\":\"error\",\"msg\":\"warning $i\",\"source\":\"sync/sync.go:1\",\"time\":\"2026-12-16T10:00:00Z\"}" >&2
    done
    exit 1 ;;
esac
echo "$STANDIN_TAG end" >> "$STANDIN_LOG"
exit 0
