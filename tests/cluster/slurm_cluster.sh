# A one-node Slurm cluster in a temporary folder, for the cluster test and the throughput bench.
# Source it, then: cluster_install (status 77 when the packages cannot be installed),
# cluster_start DIR, cluster_wait JOBID... (prints each job's final state), cluster_stop.
# The daemons run in the foreground of background jobs and are stopped by their PIDs; nothing
# outside DIR is written, so it runs beside another Slurm or munge on the same machine.

cluster_packages=(slurmctld slurmd slurm-client munge)

cluster_install() {
  local missing=() p
  for p in "${cluster_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" != 0 ]; then
    echo "cluster: ${missing[*]} missing, and installing needs root" >&2
    return 77
  fi
  echo "cluster: installing ${missing[*]}" >&2
  { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
      --no-install-recommends "${missing[@]}"; } >/dev/null 2>&1 || {
    echo "cluster: apt-get cannot install ${missing[*]}" >&2
    return 77
  }
}

# A TCP port nobody listens on, from a range of its own.
cluster_free_port() {
  local port
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 20000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

cluster_start() {
  cluster_dir=$1
  cluster_pids=()
  local d=$cluster_dir host node=knode cpus
  host=$(hostname -s)
  cpus=$(nproc)
  mkdir -p "$d/munge-key" "$d/munge-run" "$d/state" "$d/spool" "$d/log"
  chmod 700 "$d/munge-key"
  chmod 755 "$d/munge-run" "$d"
  head -c 1024 /dev/urandom >"$d/munge-key/munge.key"
  chmod 400 "$d/munge-key/munge.key"
  /usr/sbin/munged --foreground --force --key-file="$d/munge-key/munge.key" \
    --socket="$d/munge-run/munge.socket" --pid-file="$d/munge-run/munged.pid" \
    --seed-file="$d/munge-run/munged.seed" --log-file="$d/log/munged.log" 2>>"$d/log/munged.err" &
  cluster_pids+=($!)
  for _ in $(seq 100); do [ -S "$d/munge-run/munge.socket" ] && break; sleep 0.05; done
  [ -S "$d/munge-run/munge.socket" ] || { echo "cluster: munged did not start" >&2; cat "$d/log/"munged.* >&2; return 1; }

  local ctld_port slurmd_port
  ctld_port=$(cluster_free_port)
  slurmd_port=$(cluster_free_port)
  cat >"$d/slurm.conf" <<CONF
ClusterName=kestrova
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$d/munge-run/munge.socket
StateSaveLocation=$d/state
SlurmdSpoolDir=$d/spool/%n
SlurmctldPidFile=$d/slurmctld.pid
SlurmdPidFile=$d/slurmd.pid
SlurmctldLogFile=$d/log/slurmctld.log
SlurmdLogFile=$d/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerParameters=batch_sched_delay=0,sched_min_interval=100000
DependencyParameters=kill_invalid_depend
ReturnToService=2
MinJobAge=600
NodeName=$node NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=main Nodes=$node Default=YES MaxTime=INFINITE State=UP
CONF
  export SLURM_CONF=$d/slurm.conf
  /usr/sbin/slurmctld -D -f "$SLURM_CONF" 2>>"$d/log/slurmctld.err" &
  cluster_pids+=($!)
  /usr/sbin/slurmd -D -N "$node" -f "$SLURM_CONF" 2>>"$d/log/slurmd.err" &
  cluster_pids+=($!)
  local state=""
  for _ in $(seq 300); do
    state=$(sinfo -h -n "$node" -o %t 2>/dev/null || true)
    [ "$state" = idle ] && return 0
    sleep 0.1
  done
  echo "cluster: the node did not come up (state '$state')" >&2
  tail -n 20 "$d"/log/*.log "$d"/log/*.err >&2 || true
  return 1
}

# The state of one job (an array's tasks each by its own id, as squeue and scontrol name them).
cluster_job_state() {
  scontrol show job "$1" 2>/dev/null | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p' | sort -u | tr '\n' ' '
}

# Waits until none of the jobs is pending or running (squeue polling: sbatch --wait is slow), at
# most $2 seconds for all.
cluster_wait() {
  local jobs=$1 limit=${2:-300} start=$SECONDS
  while [ -n "$(squeue -h -j "$jobs" -t PD,R,CG,CF -o %i 2>/dev/null)" ]; do
    if [ $((SECONDS - start)) -ge "$limit" ]; then
      echo "cluster: jobs $jobs still running after ${limit}s" >&2
      return 1
    fi
    sleep 0.1
  done
}

cluster_stop() {
  local pid
  for pid in "${cluster_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${cluster_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  cluster_pids=()
}
