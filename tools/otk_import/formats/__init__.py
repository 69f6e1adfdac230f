"""One module per source app; see sources.py for the table they make."""
