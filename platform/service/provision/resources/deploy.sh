#!/usr/bin/env bash
# loomworks 项目服务器部署脚本
# 项目: {{name_comment}} (ID {{project_id}})
# 服务器: {{address_comment}} (SSH 端口 {{ssh_port}})
# 生成时间: {{generated_at}}
#
# 以 root 身份在 Debian 12 上执行，可重复执行。
# 代码仓库地址与分支来自平台配置；未配置仓库地址时脚本报错退出，不会跳过代码拉取。
# 每次生成的脚本带有新的边缘令牌与激活码：已注册的设备不受影响，新设备须使用最后执行的脚本中的值。
# shellcheck disable=SC2016  # 单引号中的值按原样使用
set -euo pipefail

PROJECT_ID={{project_id}}
PROJECT_NAME={{name}}
SERVER_ADDRESS={{address}}
CORVANE_PORT={{port}}
HMAC_SECRET={{yaml_secret}} # 已写成 YAML 字符串
DEPLOY_REPO_URL={{repo_url}}
DEPLOY_REPO_BRANCH={{repo_branch}}
INSTALL_DIR=/opt/velmora-engine
DB_NAME=velmora_engine
DB_USER=velmorauser
MIN_GCC=12

ENGINE=$INSTALL_DIR/bin/corvane
CONFIG=$INSTALL_DIR/configs/config.yaml
CONSOLE_LOG=$INSTALL_DIR/logs/console.log

fail() {
  echo "错误: $*" >&2
  exit 1
}

install_packages() {
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$@"
}

# 语句经标准输入传入，密码不会出现在进程列表中。
as_postgres() {
  (cd / && runuser -u postgres -- psql -v ON_ERROR_STOP=1 -qAt -d "$1" <<<"$2")
}

prepare_system() {
  echo "[1/6] 系统软件包"
  if ! command -v git >/dev/null || ! command -v pgrep >/dev/null || ! command -v openssl >/dev/null; then
    install_packages ca-certificates git openssl procps
  fi

  echo "[2/6] 编译工具链"
  command -v g++ >/dev/null || install_packages g++
  local version
  version=$(g++ -dumpversion)
  ((${version%%.*} >= MIN_GCC)) || fail "需要 g++ $MIN_GCC 或更高版本（当前为 $version），请使用 Debian 12"
  echo "g++ $version"
}

prepare_database() {
  echo "[3/6] 数据库"
  command -v psql >/dev/null || install_packages postgresql postgresql-contrib
  service postgresql start || systemctl start postgresql || true
  local found
  found=$(as_postgres postgres "SELECT 1 FROM pg_roles WHERE rolname = '$DB_USER'")
  [[ -n $found ]] || as_postgres postgres "CREATE ROLE $DB_USER LOGIN"
  found=$(as_postgres postgres "SELECT 1 FROM pg_database WHERE datname = '$DB_NAME'")
  [[ -n $found ]] ||
    as_postgres postgres "CREATE DATABASE $DB_NAME OWNER $DB_USER ENCODING 'UTF8' TEMPLATE template0"
  echo "PostgreSQL 就绪"
}

fetch_code() {
  echo "[4/6] 代码"
  mkdir -p "$INSTALL_DIR"
  [[ -n $DEPLOY_REPO_URL ]] || fail "未配置部署代码仓库地址（QV_DEPLOY_REPO_URL），部署中止"
  cd "$INSTALL_DIR"
  if [[ -d .git ]]; then
    git fetch --all --prune
    git checkout "$DEPLOY_REPO_BRANCH" --
    git pull --ff-only
  else
    git clone --branch "$DEPLOY_REPO_BRANCH" -- "$DEPLOY_REPO_URL" .
  fi
}

install_dependencies() {
  local packages
  mapfile -t packages < <(awk '/^#/ { other = /platform|edge node|Tests/; next } NF && !other' scripts/packages.txt)
  install_packages "${packages[@]}"
  [[ -e $(pg_config --sharedir)/extension/vector.control ]] || scripts/install-pgvector
  as_postgres "$DB_NAME" "CREATE EXTENSION IF NOT EXISTS vector"
}

# 每个编译进程约需 1 GiB 内存。构建目录保留，再次部署只编译改动的部分。
build_engine() {
  local jobs cores
  jobs=$(awk '/^MemTotal:/ { print int($2 / 1048576) }' /proc/meminfo)
  cores=$(nproc)
  jobs=$((jobs < 1 ? 1 : jobs > cores ? cores : jobs))
  echo "编译引擎（$jobs 个并行任务）"
  cmake --preset engine
  cmake --build --preset engine --target corvane_program -j "$jobs"
}

write_config() {
  echo "[5/6] 配置文件"
  local PROJECT_KEY DB_PASSWORD draft
  PROJECT_KEY=$(openssl rand -hex 24)
  DB_PASSWORD=$(openssl rand -hex 12)
  mkdir -p configs
  draft=$(mktemp "$CONFIG.XXXXXX") # 权限为 0600
  cat >"$draft" <<EOF
server:
  port: $CORVANE_PORT
  read_timeout: 30s
  write_timeout: 30s
database:
  host: localhost
  port: 5432
  user: $DB_USER
  password: "$DB_PASSWORD"
  name: $DB_NAME
  ssl_mode: disable
platform:
  project_id: "$PROJECT_ID"
  project_key: "$PROJECT_KEY"
  hmac_secret: $HMAC_SECRET
  edge_token: "{{edge_token}}"
  edge_activation_code: "{{activation_code}}"
  heartbeat_interval: 30s
  replay_window: 5m
log:
  level: info
EOF
  as_postgres postgres "ALTER ROLE $DB_USER PASSWORD '$DB_PASSWORD'"
  mv "$draft" "$CONFIG"
}

write_agents_md() {
  echo "[6/6] AGENTS.md"
  cat >AGENTS.md <<EOF
# $PROJECT_NAME

本项目由 loomworks 引擎自动部署。

项目 ID: $PROJECT_ID

## 开发记忆

见 wiki/dev-memory.md
EOF
}

stop_engine() {
  local pid signal
  for signal in TERM KILL; do
    for pid in $(pgrep -f "^$ENGINE( |\$)"); do kill -s "$signal" "$pid" || true; done
    for _ in {1..60}; do
      pgrep -f "^$ENGINE( |\$)" >/dev/null || return 0
      sleep 1
    done
  done
  fail "旧的引擎进程未能停止"
}

start_engine() {
  mkdir -p logs
  install -D build/engine/bin/corvane "$ENGINE"
  # 项目的程序以各自的主机用户运行，须能穿过引擎 HOME 下编码代理会话日志所在的目录，而 /root 不让他人穿过。
  HOME="$INSTALL_DIR" setsid nohup "$ENGINE" -config "$CONFIG" >>"$CONSOLE_LOG" 2>&1 &
  local pid=$!
  for _ in {1..15}; do
    sleep 1
    kill -0 "$pid" 2>/dev/null || fail "引擎启动后退出，详见 $CONSOLE_LOG"
  done
  echo "引擎已启动: PID $pid，日志 $INSTALL_DIR/logs/corvane.log，控制台输出 $CONSOLE_LOG"
}

main() {
  echo "=== loomworks 部署: $PROJECT_NAME ==="
  prepare_system
  prepare_database
  fetch_code
  install_dependencies
  # 编译成功之前，不改动运行中的引擎及其配置和数据库密码。
  build_engine
  write_config
  write_agents_md
  stop_engine
  start_engine
  echo "=== 部署完成: http://$SERVER_ADDRESS:$CORVANE_PORT ==="
  echo "数据库密码已写入 $CONFIG"
}

# 经 "bash -s" 执行时标准输入就是脚本本身，不能让子进程读到。
main </dev/null
