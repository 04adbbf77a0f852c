#!/usr/bin/python3
'''A stand-in daemon for the bench's own tests of DaemonRunner.

  fake_daemon.py [--name NAME] [--ready] [--exit-now CODE] [--term-exit CODE] [--ignore-term]

Prints what it was given (VELMORA_ROOT, VELMORA_LOG_STDERR) on stderr and a line on stdout,
takes NAME on the user bus, sends READY=1 to NOTIFY_SOCKET, and waits for SIGTERM, after which it
exits with --term-exit (0 by default). --exit-now ends it at once with CODE, before any of that;
--ignore-term makes it ignore SIGTERM.
'''
import argparse
import os
import signal
import socket
import sys

import dbus

parser = argparse.ArgumentParser()
parser.add_argument('--name')
parser.add_argument('--ready', action='store_true')
parser.add_argument('--exit-now', type=int)
parser.add_argument('--term-exit', type=int, default=0)
parser.add_argument('--ignore-term', action='store_true')
args = parser.parse_args()

sys.stderr.write(f"root={os.environ.get('VELMORA_ROOT', '')} log-stderr={os.environ.get('VELMORA_LOG_STDERR', '')}\n")
print('fake daemon starting', flush=True)
if args.exit_now is not None:
    sys.exit(args.exit_now)

if args.ignore_term:
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
else:
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(args.term_exit))

bus = None
if args.name:
    bus = dbus.bus.BusConnection(os.environ['DBUS_SESSION_BUS_ADDRESS'])
    bus.request_name(args.name, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)

if args.ready:
    notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    notify.sendto(b'READY=1', os.environ['NOTIFY_SOCKET'])

while True:
    signal.pause()
