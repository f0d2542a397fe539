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
  PrivateTmp=yes        empty /tmp and /var/tmp of its own
  LoadCredential=ID:PATH  copies PATH to RUNTIME_DIR/credentials/ID, readable by
                        that user alone; %d in ExecStart names that folder
  UMask=, NoNewPrivileges=, Environment=
Then it prints "uid=N" on standard error and replaces itself with ExecStart.
Settings it does not know how to honour are listed on standard error; a
specifier in ExecStart it cannot expand ends it with status 2. The other
isolation settings (ProtectSystem=, ProtectHome=, ...) are not emulated: the
unprivileged user is. RUNTIME_DIR must not lie under /tmp.
"""
import ctypes
import os
import pwd
import shlex
import shutil
import sys

EMULATED = {'ExecStart', 'DynamicUser', 'StateDirectory', 'StateDirectoryMode', 'LoadCredential', 'UMask',
            'NoNewPrivileges', 'Environment', 'Type', 'Restart', 'PrivateTmp'}

CLONE_NEWNS = 0x00020000
MS_BIND, MS_REC, MS_PRIVATE = 4096, 16384, 1 << 18
libc = ctypes.CDLL(None, use_errno=True)


def mount(source, target, fstype, flags, data=None):
    if libc.mount(source and source.encode(), target.encode(), fstype and fstype.encode(), flags,
                  data and data.encode()) != 0:
        raise OSError(ctypes.get_errno(), f'mount {source} on {target}')


def own_mount_namespace():
    if libc.unshare(CLONE_NEWNS) != 0:
        raise OSError(ctypes.get_errno(), 'unshare(CLONE_NEWNS)')
    mount(None, '/', None, MS_REC | MS_PRIVATE)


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


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    unit, runtime = argv[1], argv[2]
    settings = read_service_section(unit)
    unknown = sorted(k for k in settings if k not in EMULATED)
    if unknown:
        print('not emulated: ' + ', '.join(unknown), file=sys.stderr)

    dynamic = settings.get('DynamicUser', ['no'])[-1] in ('yes', 'true', '1', 'on')
    uid = gid = free_dynamic_uid() if dynamic else 0

    for name in settings.get('StateDirectory', []):
        for state in name.split():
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
    if settings.get('StateDirectory'):
        env['STATE_DIRECTORY'] = ':'.join(f'/var/lib/{s}' for s in settings['StateDirectory'][0].split())

    private_tmp = settings.get('PrivateTmp', ['no'])[-1] in ('yes', 'true', '1', 'on')
    states = settings.get('StateDirectory', [''])[0].split()
    if private_tmp or (dynamic and states):
        own_mount_namespace()
    if private_tmp:
        for folder in ('/tmp', '/var/tmp'):
            mount('tmpfs', folder, 'tmpfs', 0, 'mode=1777')
    if dynamic and states:
        # Keep the state folders, then lay a passable /var/lib/private over the
        # root-only one and put them back in it.
        keep = os.path.join(runtime, 'state')
        os.makedirs(keep, exist_ok=True)
        for state in states:
            os.makedirs(os.path.join(keep, state), exist_ok=True)
            mount(f'/var/lib/private/{state}', os.path.join(keep, state), None, MS_BIND)
        mount('tmpfs', '/var/lib/private', 'tmpfs', 0, 'mode=0755')
        for state in states:
            os.makedirs(f'/var/lib/private/{state}')
            mount(os.path.join(keep, state), f'/var/lib/private/{state}', None, MS_BIND)

    os.umask(int(settings.get('UMask', ['0022'])[-1], 8))
    if dynamic:
        env['HOME'] = '/'
        os.setgroups([])
        os.setgid(gid)
        os.setuid(uid)
    if settings.get('NoNewPrivileges', ['no'])[-1] in ('yes', 'true', '1', 'on'):
        PR_SET_NO_NEW_PRIVS = 38
        if libc.prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0:
            raise SystemExit('prctl(PR_SET_NO_NEW_PRIVS) failed')
    print(f'uid={uid}', file=sys.stderr, flush=True)
    os.execve(args[0], args, env)


if __name__ == '__main__':
    sys.exit(main(sys.argv))
