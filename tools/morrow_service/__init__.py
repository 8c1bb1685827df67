"""The configuration service for morrow_update and the publisher's tooling, as a package.

  wire       the query and reply on the wire: QUERY_PATH, the cipher, the query's sign
  channels   the channel root: records, installers, the channel's public key
  signing    signed records (versions 1 and 2) and delegations: statements and checks
  packaging  keygen, delegate, package and resign
  rollouts   rollout, halt and status of a channel root
  serve      the HTTP service (its own behaviour)
  faults     test-only fault modes of serve, each replacing one step of it
  publish    the static tree a web server answers from
  report     the adoption report from nginx access logs
  cli        the command line (tools/morrow_config_service.py and `python3 -m morrow_service`)

Callers put tools/ on sys.path and import what they use, e.g.
    from morrow_service.wire import QUERY_PATH, make_sign
"""
