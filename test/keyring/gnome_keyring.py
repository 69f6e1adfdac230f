#!/usr/bin/python3
"""Locks or unlocks gnome-keyring's login collection without any prompt.

    gnome_keyring.py lock
    gnome_keyring.py unlock PASSWORD

Unlocking goes through gnome-keyring's internal master-password call, the only way in
without a display.
"""
import sys

import dbus

BASE = '/org/freedesktop/secrets'
LOGIN = BASE + '/collection/login'

bus = dbus.SessionBus()
service = bus.get_object('org.freedesktop.secrets', BASE)
if sys.argv[1] == 'lock':
    locked, prompt = service.Lock([LOGIN], dbus_interface='org.freedesktop.Secret.Service')
    sys.exit(0 if list(locked) == [LOGIN] and prompt == '/' else 1)
elif sys.argv[1] == 'unlock':
    _, session = service.OpenSession('plain', dbus.String('', variant_level=1),
                                     dbus_interface='org.freedesktop.Secret.Service')
    secret = (session, dbus.ByteArray(b''), dbus.ByteArray(sys.argv[2].encode()), 'text/plain')
    service.UnlockWithMasterPassword(
        LOGIN, secret,
        dbus_interface='org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface')
else:
    sys.exit(2)
