# A user service manager that knows docker-desktop.service by the files of
# its state folder ($NOLVA_SYSTEMCTL_STATE): "unit" (the unit exists),
# "no-manager", "active", "stop-hangs", "kill-works", "start-fails".
state="$NOLVA_SYSTEMCTL_STATE"
if [ -e "$state/no-manager" ]; then echo "Failed to connect to bus: No medium found" >&2; exit 1; fi
shift # --user
case "$1" in
  show) [ -e "$state/unit" ] && echo loaded || echo not-found ;;
  is-active) s=$(cat "$state/active" 2>/dev/null || echo active); echo "$s"; [ "$s" = active ] ;;
  stop) if [ -e "$state/stop-hangs" ]; then exec sleep 300; fi; echo inactive > "$state/active" ;;
  kill) [ -e "$state/kill-works" ] && echo inactive > "$state/active"; exit 0 ;;
  start) if [ -e "$state/start-fails" ]; then
           echo "Job for docker-desktop.service failed because the control process exited with error code." >&2
           echo "See \"systemctl --user status docker-desktop.service\" for details." >&2
           exit 1
         fi
         echo active > "$state/active" ;;
esac
