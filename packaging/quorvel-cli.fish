# fish completion for quorvel-cli, read from the installed program as the bash
# and zsh completions read it: options and commands from its --help (the
# avrdude-style options included), chip names from `quorvel-cli chips`, part
# ids from `quorvel-cli -p ?`, programmers from `-c ?`, programmer ids from
# `quorvel-cli programmers`, and -U's memory:op: fields.

function __quorvel_cli_help
    command quorvel-cli --help 2>/dev/null
end

function __quorvel_cli_commands
    __quorvel_cli_help | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\)  *\(.*\)/\1\t\2/p'
end

function __quorvel_cli_avrdude_ids
    command quorvel-cli $argv[1] '?' 2>/dev/null | sed -n 's/^  \([^ ]*\) *= \(.*\)/\1\t\2/p'
end

function __quorvel_cli_chips
    command quorvel-cli chips 2>/dev/null
end

function __quorvel_cli_programmer_ids
    command quorvel-cli programmers 2>/dev/null | sed -n 's/^[* ] \([^ ]*\) *\(.*\)/\1\t\2/p'
end

# No command yet (and no avrdude-style option, which takes the place of one).
function __quorvel_cli_needs_command
    set -l commands (__quorvel_cli_commands | string replace -r '\t.*' '')
    set -l words (commandline -opc)
    set -e words[1]
    set -l skip 0
    for word in $words
        if test $skip -eq 1
            set skip 0
            continue
        end
        switch $word
            case -p -c -P -U -e -D -V -n -B -v '-p*' '-c*' '-U*'
                return 1
            case --lang --data --chip --cable --lpt --serial-port --pins --speed --sim-chip --sim-state --libusb --programmer --cable-wiring --lpt-begin --lpt-end
                set skip 1
            case '-*'
            case '*'
                contains -- $word $commands; and return 1
        end
    end
    return 0
end

function __quorvel_cli_memory_fields
    set -l token (commandline -ct)
    if string match -q '*:*:*' -- $token
        set -l head (string match -r '^[^:]*:[^:]*:' -- $token)
        for file in (__fish_complete_path (string replace -r '^[^:]*:[^:]*:' '' -- $token))
            echo $head$file
        end
        return
    end
    for memory in flash eeprom lfuse hfuse efuse fuse lock signature calibration
        for op in r w v
            echo $memory:$op:
        end
    end
end

complete -c quorvel-cli -n __quorvel_cli_needs_command -f -a '(__quorvel_cli_commands)'

# Global options.
complete -c quorvel-cli -l help -d 'show the help'
complete -c quorvel-cli -l version -d "print the program's version"
complete -c quorvel-cli -l lang -x -a 'en zh' -d 'language of messages'
complete -c quorvel-cli -l yes -s y -d 'answer every question with Yes'
complete -c quorvel-cli -l no -d 'answer every question with No'
complete -c quorvel-cli -l data -x -a '(__fish_complete_directories)' -d 'data folder'
complete -c quorvel-cli -l chip -x -a '(__quorvel_cli_chips)' -d 'the target chip'
complete -c quorvel-cli -l hv -d 'high-voltage mode'
complete -c quorvel-cli -l cable -x -a 'lpt serial' -d 'bit-bang cable'
complete -c quorvel-cli -l lpt -x -a '(__fish_complete_path /dev/parport)' -d "the parallel cable's port"
complete -c quorvel-cli -l serial-port -x -a '(__fish_complete_path /dev/tty)' -d "the serial cable's port"
complete -c quorvel-cli -l pins -x -d "the cable's pins"
complete -c quorvel-cli -l cable-wiring -x -a '(__quorvel_cli_avrdude_ids -c | string match -rv "^(usbasp|quorvel-)")' -d 'a named cable wiring'
complete -c quorvel-cli -l lpt-begin -x
complete -c quorvel-cli -l lpt-end -x
complete -c quorvel-cli -l speed -x -a '1 2 3 4 5' -d 'programming speed'
complete -c quorvel-cli -l xtal -d 'drive a clock to the target'
complete -c quorvel-cli -l skip-blank -d 'skip blank pages'
complete -c quorvel-cli -l simulate -f -a 'hid hv usbasp lpt serial' -d 'a simulated programmer'
complete -c quorvel-cli -l sim-chip -x -a '(__quorvel_cli_chips) none' -d 'the simulated chip'
complete -c quorvel-cli -l sim-state -r -F -d "the simulated chip's state file"
complete -c quorvel-cli -l libusb -r -F -d 'the libusb 0.1 library'
complete -c quorvel-cli -l programmer -x -a '(__quorvel_cli_programmer_ids)' -d 'use only this programmer'
complete -c quorvel-cli -l force-fuses -d 'write fuses that lock out serial programming'

# avrdude-style options.
complete -c quorvel-cli -s p -x -a '(__quorvel_cli_avrdude_ids -p; __quorvel_cli_chips)' -d 'the part'
complete -c quorvel-cli -s c -x -a '(__quorvel_cli_avrdude_ids -c)' -d 'the programmer'
complete -c quorvel-cli -s P -x -a 'usb (__quorvel_cli_programmer_ids) (__fish_complete_path /dev/)' -d 'the port'
complete -c quorvel-cli -s U -x -a '(__quorvel_cli_memory_fields)' -d 'memory:op:file[:format]'
complete -c quorvel-cli -s e -d 'erase the chip first'
complete -c quorvel-cli -s D -d 'no chip erase before a Flash write'
complete -c quorvel-cli -s V -d 'no verify after a write'
complete -c quorvel-cli -s n -d 'write nothing to the chip'
complete -c quorvel-cli -s B -x -d 'bit clock period (µs) or frequency'
complete -c quorvel-cli -s v -d 'say what the options were translated to'

# The commands' own values and options.
complete -c quorvel-cli -n '__fish_seen_subcommand_from chip fuses' -f -a '(__quorvel_cli_chips)'
complete -c quorvel-cli -n '__fish_seen_subcommand_from help' -f -a '(__quorvel_cli_commands)'
complete -c quorvel-cli -n '__fish_seen_subcommand_from hv-mode power' -f -a 'on off'
complete -c quorvel-cli -n '__fish_seen_subcommand_from supply' -f -a '3.3 5'
complete -c quorvel-cli -n '__fish_seen_subcommand_from image' -f -a 'write erase read'
complete -c quorvel-cli -n '__fish_seen_subcommand_from project' -f -a 'show save'
for __quorvel_cli_command in (__quorvel_cli_commands | string replace -r '\t.*' '')
    set -l of $__quorvel_cli_command
    contains -- $of image project; and set of auto
    for option in (__quorvel_cli_help | sed -n '/^Commands:/,/^$/p' | awk -v c=$of '/^  [a-z]/ { on = ($1 == c) } on' | grep -o -- '--[a-z][a-z-]*' | sort -u)
        complete -c quorvel-cli -n "__fish_seen_subcommand_from $__quorvel_cli_command" -l (string sub -s 3 -- $option)
    end
end
set -e __quorvel_cli_command
