<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr">
<context>
    <name>AppTexts</name>
    <message>
        <source>No program on this computer could open %1.</source>
        <translation>Aucun programme de cet ordinateur n’a pu ouvrir %1.</translation>
    </message>
    <message>
        <source>The manual is not installed: %1 is missing.</source>
        <translation>Le manuel n’est pas installé&#xa0;: %1 est introuvable.</translation>
    </message>
    <message>
        <source>No program on this computer could open the manual. Open %1 with a web browser.</source>
        <translation>Aucun programme de cet ordinateur n’a pu ouvrir le manuel. Ouvrez %1 avec un navigateur web.</translation>
    </message>
    <message>
        <source>The file list could not be saved as %1: %2</source>
        <translation>La liste des fichiers n’a pas pu être enregistrée sous %1&#xa0;: %2</translation>
    </message>
</context>
<context>
    <name>ExportMessages</name>
    <message>
        <source>Please select files you want to extract Thumbnail  !</source>
        <translation>Veuillez choisir les fichiers dont vous voulez exporter la miniature&#xa0;!</translation>
    </message>
    <message>
        <source>Please select image output folder!</source>
        <translation>Veuillez choisir le dossier de destination des images&#xa0;!</translation>
    </message>
    <message>
        <source>Images has been generated!</source>
        <translation>Les images ont été créées&#xa0;!</translation>
    </message>
    <message>
        <source>Some errors happened because bad file format or file is opend by other application</source>
        <translation>Certains fichiers n’ont pas pu être traités&#xa0;: leur format est incorrect, ou un autre programme les a ouverts.</translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message>
        <source>Please select image output folder-&gt;</source>
        <translation>Veuillez choisir le dossier de destination -&gt;</translation>
    </message>
    <message>
        <source>Tips: You can drag and drop files to File list. Mouse double click to remove the file from File list.</source>
        <translation>Astuce&#xa0;: glissez des fichiers sur la liste pour les ajouter. Un double-clic retire un fichier de la liste.</translation>
    </message>
    <message>
        <source>File list</source>
        <translation>Liste des fichiers</translation>
    </message>
    <message>
        <source>Files to export</source>
        <translation>Fichiers à exporter</translation>
    </message>
    <message>
        <source>Add &amp;files</source>
        <translation>&amp;Ajouter des fichiers</translation>
    </message>
    <message>
        <source>Add f&amp;older</source>
        <translation>Ajouter un &amp;dossier</translation>
    </message>
    <message>
        <source>&amp;Remove</source>
        <translation>&amp;Retirer</translation>
    </message>
    <message>
        <source>Remove &amp;all</source>
        <translation>Retirer &amp;tout</translation>
    </message>
    <message>
        <source>Export to &amp;CSV</source>
        <translation>Exporter en &amp;CSV</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Fichier</translation>
    </message>
    <message>
        <source>E&amp;xit</source>
        <translation>Q&amp;uitter</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Aide</translation>
    </message>
    <message>
        <source>&amp;Email Support</source>
        <translation>Support par &amp;e-mail</translation>
    </message>
    <message>
        <source>&amp;About</source>
        <translation>À &amp;propos</translation>
    </message>
    <message>
        <source>Add files</source>
        <translation>Ajouter des fichiers</translation>
    </message>
    <message>
        <source>Add folder</source>
        <translation>Ajouter un dossier</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Retirer</translation>
    </message>
    <message>
        <source>Remove all</source>
        <translation>Retirer tout</translation>
    </message>
    <message>
        <source>Help on line</source>
        <translation>Aide</translation>
    </message>
    <message>
        <source>&amp;Export</source>
        <translation>&amp;Exporter</translation>
    </message>
    <message>
        <source>Thumbnail</source>
        <translation>Miniature</translation>
    </message>
    <message>
        <source>How to start?</source>
        <translation>Comment commencer&#xa0;?</translation>
    </message>
    <message>
        <source>Output setting</source>
        <translation>Paramètres de sortie</translation>
    </message>
    <message>
        <source>Please select image output folder</source>
        <translation>Choisir le dossier de destination des images</translation>
    </message>
    <message>
        <source>Width and Height</source>
        <translation>Largeur et hauteur</translation>
    </message>
    <message>
        <source>Output image size, 52 to 256 pixels</source>
        <translation>Taille des images, de 52 à 256 pixels</translation>
    </message>
    <message>
        <source>Destination folder</source>
        <translation>Dossier de destination</translation>
    </message>
    <message>
        <source>Choose the destination folder</source>
        <translation>Choisir le dossier de destination</translation>
    </message>
    <message>
        <source>&amp;Open destination folder</source>
        <translation>&amp;Ouvrir le dossier de destination</translation>
    </message>
    <message>
        <source>Output Image &amp;type:</source>
        <translation>&amp;Type d’image&#xa0;:</translation>
    </message>
    <message>
        <source>Output image size(52-256 pixels):</source>
        <translation>Taille des images (52 à 256 pixels)&#xa0;:</translation>
    </message>
    <message>
        <source>&amp;Width and Height:</source>
        <translation>&amp;Largeur et hauteur&#xa0;:</translation>
    </message>
    <message>
        <source>pixels</source>
        <translation>pixels</translation>
    </message>
    <message>
        <source>&amp;Destination folder:</source>
        <translation>Dossier de &amp;destination&#xa0;:</translation>
    </message>
    <message>
        <source>Please select folder</source>
        <translation>Choisir un dossier</translation>
    </message>
    <message>
        <source>file list.csv</source>
        <translation>liste des fichiers.csv</translation>
    </message>
    <message>
        <source>Export to CSV</source>
        <translation>Exporter en CSV</translation>
    </message>
    <message>
        <source>Thumbnail of %1</source>
        <translation>Miniature de %1</translation>
    </message>
</context>
<context>
    <name>TForm3</name>
    <message>
        <source>About</source>
        <translation>À propos</translation>
    </message>
    <message>
        <source>Version: %1</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>Product of Quorvane Ltd.</source>
        <translation>Un produit de Quorvane Ltd.</translation>
    </message>
    <message>
        <source>Email:</source>
        <translation>Courriel&#xa0;:</translation>
    </message>
    <message>
        <source>WebSite:</source>
        <translation>Site web&#xa0;:</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Fermer</translation>
    </message>
</context>
<context>
    <name>TForm4</name>
    <message>
        <source>Working...</source>
        <translation>Exportation en cours…</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Annuler</translation>
    </message>
</context>
<context>
    <name>TLinkLabel</name>
    <message>
        <source>Link</source>
        <translation>Lien</translation>
    </message>
</context>
<context>
    <name>TUserDialogs</name>
    <message>
        <source>CSV files (*.csv);;All files (*)</source>
        <translation>Fichiers CSV (*.csv);;Tous les fichiers (*)</translation>
    </message>
</context>
</TS>
