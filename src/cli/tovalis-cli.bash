# bash completion for tovalis-cli
_tovalis_cli() {
    local cur prev
    cur="${COMP_WORDS[COMP_CWORD]}"
    prev="${COMP_WORDS[COMP_CWORD-1]}"
    if [ "$COMP_CWORD" -gt 1 ] && [ "${COMP_WORDS[1]}" = manifest ]; then
        _tovalis_cli_manifest
        return
    fi
    local keys="schemaVersion path fullPath fileType fileSize error error.code error.message file
        installer installerId key status fileVersion productVersion productName companyName
        legalCopyright fileDescription comments originalFilename internalName privateBuild
        specialBuild legalTrademarks language codePage peFormat machine subsystem dll dotnet
        sha256 authenticodeSha256 msi msi.productName msi.productVersion msi.manufacturer
        msi.productCode msi.upgradeCode msi.productLanguage msi.platform msi.languages
        msi.packageCode trusted trustReason signature installerEvidence installerStructure
        builderVersion installerConfirmed requestedExecutionLevel architecture locale
        run run.exitCode run.exitMeaning run.rebootRequired run.success run.stopped
        run.error run.error.code run.error.message
        run.sandbox run.sandbox.silent run.sandbox.windows run.sandbox.newFolders
        run.sandbox.uninstallEntries"
    case "$prev" in
        --format)
            COMPREPLY=($(compgen -W "text json ndjson csv tsv" -- "$cur"))
            return ;;
        --fields)
            # Comma-separated: complete the key after the last comma.
            local done="${cur%,*}" last="${cur##*,}"
            [ "$done" = "$cur" ] && done="" || done="$done,"
            COMPREPLY=($(compgen -P "$done" -W "$keys" -- "$last"))
            compopt -o nospace 2>/dev/null
            return ;;
        -j|--jobs)
            COMPREPLY=($(compgen -W "1 2 4 8 $(nproc 2>/dev/null)" -- "$cur"))
            return ;;
        --success-codes)
            COMPREPLY=($(compgen -W "0,1641,3010 0" -- "$cur"))
            return ;;
        --trust-store|--crl)
            COMPREPLY=($(compgen -f -- "$cur"))
            return ;;
        --screenshot-dir)
            COMPREPLY=($(compgen -d -- "$cur"))
            return ;;
        --timeout)
            COMPREPLY=($(compgen -W "60 300 600" -- "$cur"))
            return ;;
        --disk-limit)
            COMPREPLY=($(compgen -W "500M 1G 4G 16G" -- "$cur"))
            return ;;
        --watch-after-window)
            COMPREPLY=($(compgen -W "3 10 60" -- "$cur"))
            return ;;
    esac
    if [[ "$cur" == -* ]]; then
        COMPREPLY=($(compgen -W "--json --format --fields --no-header --raw-cells -r --recursive
            --follow-symlinks -j --jobs --trust-store --run --run= --success-codes
            --require-trusted --timeout --verbose --sandbox --keep --screenshot-dir --disk-limit
            --watch-after-window --uninstall --version -h --help --crl" -- "$cur"))
        return
    fi
    # Files and folders: the content decides, so every file is offered; first, the command.
    COMPREPLY=($(compgen -f -- "$cur"))
    [ "$COMP_CWORD" -eq 1 ] && COMPREPLY+=($(compgen -W "manifest" -- "$cur"))
    compopt -o filenames 2>/dev/null
}
# tovalis-cli manifest [options] FILE
_tovalis_cli_manifest() {
    case "$prev" in
        --out)
            COMPREPLY=($(compgen -d -- "$cur"))
            return ;;
        --trust-store)
            COMPREPLY=($(compgen -f -- "$cur"))
            return ;;
        --timeout)
            COMPREPLY=($(compgen -W "60 300 600" -- "$cur"))
            return ;;
        --url|--license|--id|--version|--locale|--silent|--silent-with-progress)
            return ;;
    esac
    if [[ "$cur" == -* ]]; then
        COMPREPLY=($(compgen -W "--url --license --id --version --locale --silent
            --silent-with-progress --out --partial --sandbox --timeout --trust-store -h --help" \
            -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -f -- "$cur"))
    compopt -o filenames 2>/dev/null
}
complete -F _tovalis_cli tovalis-cli
