#!/usr/bin/python3
"""Runs a systemd service unit's ExecStart the way systemd would, on a machine
where systemd is not PID 1 (a container, a CI runner).

  run_unit.py UNIT_FILE RUNTIME_DIR

What it does, as systemd does for these settings:
  DynamicUser=yes       runs as a user id of the dynamic range (61184-65519)
                        that no account and no process uses, with no groups
  StateDirectory=NAME   /var/lib/private/NAME owned by that user (mode from
                        StateDirectoryMode=, default 0755), /var/lib/NAME a link to
                        it; in the service's own mount namespace /var/lib/private
                        is passable, outside it only root enters
  LoadCredential=ID:PATH  copies PATH to RUNTIME_DIR/credentials/ID, readable by
                        that user alone; %d in ExecStart names that folder
  PrivateTmp=yes        empty /tmp and /var/tmp of its own
  ProtectSystem=strict  every mount read-only but /dev, /proc, /sys and the
                        state and temporary folders
  ProtectHome=yes       /home, /root and /run/user empty and closed
  ProtectProc=, ProcSubset=  a /proc of its own mounted with hidepid= and subset=
  CapabilityBoundingSet=  the listed capabilities only (empty: none)
  MemoryDenyWriteExecute=yes  the kernel's PR_SET_MDWE
  SystemCallFilter=, SystemCallErrorNumber=, SystemCallArchitectures=native
                        a seccomp filter of the groups systemd-analyze
                        syscall-filter names (socket() limited to the families
                        of RestrictAddressFamilies=)
  UMask=, NoNewPrivileges=, Environment=
Then it prints "uid=N" on standard error and replaces itself with ExecStart.
Settings it does not honour are listed on standard error; a specifier in
ExecStart it cannot expand ends it with status 2. RUNTIME_DIR must not lie
under /tmp. Needs python3-seccomp.
"""
import ctypes
import errno
import functools
import os
import pwd
import shlex
import shutil
import socket
import subprocess
import sys

import seccomp

EMULATED = {'ExecStart', 'DynamicUser', 'StateDirectory', 'StateDirectoryMode', 'LoadCredential', 'UMask',
            'NoNewPrivileges', 'Environment', 'Type', 'Restart', 'PrivateTmp', 'ProtectSystem', 'ProtectHome',
            'ProtectProc', 'ProcSubset', 'CapabilityBoundingSet', 'MemoryDenyWriteExecute', 'SystemCallFilter',
            'SystemCallErrorNumber', 'SystemCallArchitectures', 'RestrictAddressFamilies'}

CLONE_NEWNS = 0x00020000
MS_RDONLY, MS_NOSUID, MS_NODEV, MS_NOEXEC = 1, 2, 4, 8
MS_REMOUNT, MS_NOATIME, MS_NODIRATIME, MS_BIND = 32, 1024, 2048, 4096
MS_REC, MS_PRIVATE, MS_RELATIME, MS_STRICTATIME = 16384, 1 << 18, 1 << 21, 1 << 24
PR_CAPBSET_DROP, PR_SET_NO_NEW_PRIVS, PR_SET_MDWE, PR_MDWE_REFUSE_EXEC_GAIN = 24, 38, 65, 1
API_FILE_SYSTEMS = ('/proc', '/sys', '/dev')
libc = ctypes.CDLL(None, use_errno=True)


def mount(source, target, fstype, flags, data=None):
    if libc.mount(source and source.encode(), target.encode(), fstype and fstype.encode(), flags,
                  data and data.encode()) != 0:
        raise OSError(ctypes.get_errno(), f'mount {source} on {target}')


def prctl(option, value):
    if libc.prctl(option, value, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), f'prctl({option}, {value})')


def yes(settings, key):
    return settings.get(key, ['no'])[-1] in ('yes', 'true', '1', 'on')


def read_service_section(path):
    settings = {}
    section = None
    with open(path) as f:
        for raw in f:
            line = raw.strip()
            if not line or line.startswith(('#', ';')):
                continue
            if line.startswith('['):
                section = line.strip('[]')
                continue
            if section != 'Service' or '=' not in line:
                continue
            key, value = line.split('=', 1)
            settings.setdefault(key.strip(), []).append(value.strip())
    return settings


def free_dynamic_uid():
    used = {p.pw_uid for p in pwd.getpwall()}
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            try:
                used.add(os.stat(f'/proc/{entry}').st_uid)
            except OSError:
                pass
    for uid in range(61184, 65520):
        if uid not in used:
            return uid
    raise SystemExit('no free user id in the dynamic range')


def under(path, folders):
    return any(path == f or path.startswith(f.rstrip('/') + '/') for f in folders)


def mount_points():
    """(mount point, remount flags that keep its options), parents first."""
    points = []
    with open('/proc/self/mountinfo') as f:
        for line in f:
            fields = line.split()
            point = fields[4].encode().decode('unicode_escape')
            flags = 0
            for option in fields[5].split(','):
                flags |= {'nosuid': MS_NOSUID, 'nodev': MS_NODEV, 'noexec': MS_NOEXEC, 'noatime': MS_NOATIME,
                          'nodiratime': MS_NODIRATIME, 'relatime': MS_RELATIME}.get(option, 0)
            points.append((point, flags))
    return points


def read_only_system(writable):
    """ProtectSystem=strict: every mount read-only but the API file systems and `writable`."""
    for point, flags in mount_points():
        if under(point, API_FILE_SYSTEMS) or under(point, writable):
            continue
        try:
            mount(None, point, None, MS_REMOUNT | MS_BIND | MS_RDONLY | flags)
        except OSError as e:
            if e.errno not in (errno.ENOENT, errno.EACCES):  # a mount hidden under another one
                raise


def writable_bind(source, target):
    mount(source, target, None, MS_BIND)
    mount(None, target, None, MS_REMOUNT | MS_BIND)  # a bind of a read-only mount starts read-only


@functools.cache
def syscall_group(name):
    """The system calls of a systemd group (@NAME), nested groups expanded."""
    text = subprocess.run(['systemd-analyze', 'syscall-filter', name], capture_output=True, text=True,
                          check=True).stdout
    calls = set()
    for line in text.splitlines()[1:]:
        item = line.strip()
        if not item or item.startswith('#'):
            continue
        calls |= syscall_group(item) if item.startswith('@') else {item}
    return frozenset(calls)


def syscall_filter(settings):
    """SystemCallFilter= as systemd reads it: the first line decides whether the
    list allows or denies; later lines add to it or take from it."""
    allow = None
    listed = set()
    for line in settings.get('SystemCallFilter', []):
        if not line:
            allow, listed = None, set()
            continue
        deny = line.startswith('~')
        names = set()
        for item in line.lstrip('~').split():
            names |= syscall_group(item) if item.startswith('@') else {item}
        if allow is None:
            allow = not deny
        listed = listed | names if deny != allow else listed - names
    if allow is None:
        return None
    if allow:  # always allowed, so that the service can start and end
        listed |= {'execve', 'exit', 'exit_group', 'getrlimit', 'rt_sigreturn', 'sigreturn'} | syscall_group('@default')
    error = settings.get('SystemCallErrorNumber', [''])[-1]
    refused = seccomp.ERRNO(getattr(errno, error)) if error else seccomp.KILL_PROCESS
    families = [getattr(socket, f) for line in settings.get('RestrictAddressFamilies', []) for f in line.split()]
    f = seccomp.SyscallFilter(defaction=refused if allow else seccomp.ALLOW)
    for name in sorted(listed):
        try:
            if allow and name == 'socket' and families:
                for family in families:
                    f.add_rule(seccomp.ALLOW, name, seccomp.Arg(0, seccomp.EQ, family))
            else:
                f.add_rule(seccomp.ALLOW if allow else refused, name)
        except (RuntimeError, ValueError):
            pass  # not a system call of this architecture
    return f


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    unit, runtime = argv[1], argv[2]
    settings = read_service_section(unit)
    unknown = sorted(k for k in settings if k not in EMULATED)
    if unknown:
        print('not emulated: ' + ', '.join(unknown), file=sys.stderr)

    dynamic = yes(settings, 'DynamicUser')
    uid = gid = free_dynamic_uid() if dynamic else 0
    states = settings.get('StateDirectory', [''])[0].split()

    for state in states:
        mode = int(settings.get('StateDirectoryMode', ['0755'])[-1], 8)
        if dynamic:
            os.makedirs('/var/lib/private', mode=0o700, exist_ok=True)
            os.chmod('/var/lib/private', 0o700)
            real = f'/var/lib/private/{state}'
            os.makedirs(real, exist_ok=True)
            link = f'/var/lib/{state}'
            if not os.path.islink(link):
                if os.path.exists(link):
                    raise SystemExit(f'{link} exists and is not a link')
                os.symlink(f'private/{state}', link)
        else:
            real = f'/var/lib/{state}'
            os.makedirs(real, exist_ok=True)
        for root, dirs, files in os.walk(real):  # systemd hands the whole tree to the user
            for entry in [root] + [os.path.join(root, e) for e in dirs + files]:
                os.lchown(entry, uid, gid)
        os.chmod(real, mode)

    credentials = os.path.join(runtime, 'credentials')
    shutil.rmtree(credentials, ignore_errors=True)
    os.makedirs(credentials, mode=0o700)
    for entry in settings.get('LoadCredential', []):
        ident, _, source = entry.partition(':')
        target = os.path.join(credentials, ident)
        shutil.copyfile(source, target)
        os.chown(target, uid, gid)
        os.chmod(target, 0o400)
    os.chown(credentials, uid, gid)
    os.chmod(credentials, 0o500)
    os.chmod(runtime, 0o755)
    keep = os.path.join(runtime, 'state')
    for state in states:
        os.makedirs(os.path.join(keep, state), exist_ok=True)

    command = settings['ExecStart'][-1].lstrip('-@:+!')
    if '%' in command.replace('%d', '').replace('%%', ''):
        print(f'ExecStart holds a specifier this script cannot expand: {command}', file=sys.stderr)
        return 2
    args = [a.replace('%d', credentials).replace('%%', '%') for a in shlex.split(command)]

    env = {'PATH': '/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin', 'LANG': 'C.UTF-8',
           'CREDENTIALS_DIRECTORY': credentials}
    for entry in settings.get('Environment', []):
        for assignment in shlex.split(entry):
            key, _, value = assignment.partition('=')
            env[key] = value
    if states:
        env['STATE_DIRECTORY'] = ':'.join(f'/var/lib/{s}' for s in states)

    # The service's own mount namespace.
    if libc.unshare(CLONE_NEWNS) != 0:
        raise OSError(ctypes.get_errno(), 'unshare(CLONE_NEWNS)')
    mount(None, '/', None, MS_REC | MS_PRIVATE)
    if dynamic and states:
        for state in states:  # kept aside before /var/lib/private is covered
            mount(f'/var/lib/private/{state}', os.path.join(keep, state), None, MS_BIND)
    protect = settings.get('ProtectSystem', ['no'])[-1]
    if protect == 'strict':
        read_only_system([keep])
    elif protect not in ('no', 'false', ''):
        print(f'not emulated: ProtectSystem={protect}', file=sys.stderr)
    if yes(settings, 'PrivateTmp'):
        for folder in ('/tmp', '/var/tmp'):
            mount('tmpfs', folder, 'tmpfs', MS_NOSUID | MS_NODEV, 'mode=1777')
    if dynamic and states:
        # A passable /var/lib/private with only this service's folders in it.
        mount('tmpfs', '/var/lib/private', 'tmpfs', MS_NOSUID | MS_NODEV, 'mode=0755')
        for state in states:
            os.makedirs(f'/var/lib/private/{state}')
            writable_bind(os.path.join(keep, state), f'/var/lib/private/{state}')
    elif protect == 'strict':
        for state in states:
            writable_bind(f'/var/lib/{state}', f'/var/lib/{state}')
    if yes(settings, 'ProtectHome'):
        for folder in ('/home', '/root', '/run/user'):
            if os.path.isdir(folder):
                mount('tmpfs', folder, 'tmpfs', MS_NOSUID | MS_NODEV | MS_NOEXEC, 'mode=000')
                mount(None, folder, None, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, 'mode=000')
    proc_options = []
    if settings.get('ProtectProc', ['default'])[-1] != 'default':
        proc_options.append('hidepid=' + settings['ProtectProc'][-1])
    if settings.get('ProcSubset', ['all'])[-1] == 'pid':
        proc_options.append('subset=pid')
    if proc_options:
        mount('proc', '/proc', 'proc', MS_NOSUID | MS_NODEV | MS_NOEXEC, ','.join(proc_options))

    os.umask(int(settings.get('UMask', ['0022'])[-1], 8))
    if 'CapabilityBoundingSet' in settings:
        kept = set()
        for line in settings['CapabilityBoundingSet']:
            kept = set() if not line else kept | set(line.split())
        if kept:
            print('not emulated: CapabilityBoundingSet with capabilities', file=sys.stderr)
        else:
            for cap in range(64):
                if libc.prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 and ctypes.get_errno() == errno.EINVAL:
                    break  # past the last capability the kernel knows
    filter_ = syscall_filter(settings)
    if dynamic:
        env['HOME'] = '/'
        os.setgroups([])
        os.setgid(gid)
        os.setuid(uid)
    if yes(settings, 'NoNewPrivileges') or dynamic or filter_:  # implied, as with systemd
        prctl(PR_SET_NO_NEW_PRIVS, 1)
    if yes(settings, 'MemoryDenyWriteExecute'):
        prctl(PR_SET_MDWE, PR_MDWE_REFUSE_EXEC_GAIN)
    print(f'uid={uid}', file=sys.stderr, flush=True)
    if filter_:
        filter_.load()  # the last step: from here on only the filter's system calls work
    os.execve(args[0], args, env)


if __name__ == '__main__':
    sys.exit(main(sys.argv))
